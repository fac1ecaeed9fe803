// Transcript exports: text formats built here from the session summary, the
// documents downloaded from the service; the native side writes the file.
import { saveDialog, writeExportBinary, writeExportFile } from "../../lib/bridge";
import { ownValue } from "../../lib/own";
import { readSummary, type ClientState, type PoolEntry, type SessionSummary } from "../../lib/records";
import { downloadExport } from "./api";
import { EXPORT_FORMATS, type TranscriptFormat } from "./export-formats";

/** "quillmoor-" and the UTC date of `now`. */
export function proposedFileName(format: TranscriptFormat, now: Date = new Date()): string {
  return `quillmoor-${now.toISOString().slice(0, 10)}.${format}`;
}

// A missing value prints empty: no export shows "undefined".
const text = (value: unknown): string =>
  typeof value === "string" ? value : typeof value === "number" || typeof value === "boolean" ? String(value) : "";

function participantsOf(summary: SessionSummary) {
  const names = new Map<string, string>();
  const roles = new Map<string, string>();
  for (const p of summary.participants) {
    const id = text(ownValue(p, "id"));
    names.set(id, text(ownValue(p, "name")));
    roles.set(id, text(ownValue(p, "role")));
  }
  const actorId = (entry: PoolEntry) => text(ownValue(entry, "actorId"));
  return {
    name: (entry: PoolEntry) => names.get(actorId(entry)) ?? actorId(entry),
    role: (entry: PoolEntry) => roles.get(actorId(entry)) ?? "",
  };
}

const field = (entry: PoolEntry, key: string) => text(ownValue(entry, key));

export function buildMarkdown(summary: SessionSummary): string {
  const { name } = participantsOf(summary);
  const lines = [`# Quillmoor Session — ${text(summary.sessionId)}`, ""];
  if (summary.objective) {
    lines.push(`**Objective:** ${text(summary.objective.statement)}`);
    lines.push(`**Status:** ${summary.objective.met ? "MET" : "NOT MET"}`);
  }
  lines.push(`**Outcome:** ${summary.outcome}`, `**Rounds:** ${text(summary.roundsCompleted)}`, "");
  lines.push("## Transcript", "");
  for (const entry of summary.pool) {
    const time = field(entry, "timestamp");
    const who: Record<string, string> = {
      contribution: name(entry),
      round_evaluation: "Round Evaluation",
      moderator_directive: "Moderator",
      session_event: "System",
    };
    const heading = ownValue(who, field(entry, "type"));
    if (typeof heading !== "string") continue;
    lines.push(`### ${heading} — ${time}`, "", field(entry, "content"), "");
  }
  return lines.join("\n");
}

const CSV_SPECIAL = /[",\r\n]/;
const quoted = (value: string) => `"${value.replace(/"/g, '""')}"`;
// Plain fields stay bare unless they hold a comma, a quote or a line break.
const csvField = (value: string) => (CSV_SPECIAL.test(value) ? quoted(value) : value);

export function buildCsv(summary: SessionSummary): string {
  const { name, role } = participantsOf(summary);
  const lines = ["timestamp,actor_name,role,type,content,token_count"];
  for (const entry of summary.pool) {
    const type = field(entry, "type");
    if (type === "injection") continue;
    const tokens = ownValue(entry, "tokenCount");
    lines.push(
      [
        csvField(field(entry, "timestamp")),
        quoted(name(entry)),
        csvField(role(entry)),
        csvField(type),
        quoted(field(entry, "content")),
        tokens ? csvField(text(ownValue(tokens, "total"))) : "",
      ].join(","),
    );
  }
  return lines.join("\n");
}

export function buildText(summary: SessionSummary): string {
  const { name } = participantsOf(summary);
  const lines = [
    `Outcome: ${summary.outcome}`,
    `Rounds: ${text(summary.roundsCompleted)}`,
    "",
    "--- TRANSCRIPT ---",
    "",
  ];
  for (const entry of summary.pool) {
    const time = field(entry, "timestamp");
    const content = field(entry, "content");
    switch (field(entry, "type")) {
      case "contribution":
        lines.push(`[${time}] ${name(entry)}:`, content, "");
        break;
      case "round_evaluation":
        lines.push(`[${time}] ROUND EVALUATION:`, content, "");
        break;
      case "moderator_directive":
        lines.push(`[${time}] MODERATOR:`, content, "");
        break;
      case "session_event":
        lines.push(`[${time}] SYSTEM: ${content}`, "");
        break;
    }
  }
  return lines.join("\n");
}

const TEXT_BUILDERS = { md: buildMarkdown, csv: buildCsv, txt: buildText } as const;

/** Standard base64 with padding, in slices so that a document of several MB fits the call stack. */
export function toBase64(bytes: Uint8Array): string {
  // A multiple of 3, so that only the last slice carries padding.
  const SLICE = 3 * 8192;
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += SLICE) {
    parts.push(btoa(String.fromCharCode(...bytes.subarray(i, i + SLICE))));
  }
  return parts.join("");
}

function askPath(format: TranscriptFormat): Promise<string | null> {
  return saveDialog({
    defaultPath: proposedFileName(format),
    filters: [{ name: EXPORT_FORMATS[format].filter, extensions: [format] }],
  });
}

/**
 * Saves the session to a file the user picks. Returns when the file is written,
 * the dialog was cancelled or the export failed; a failure is only logged.
 */
export async function exportTranscript(
  format: TranscriptFormat,
  clientState: ClientState | null,
  token: string | null,
): Promise<void> {
  try {
    if (format === "pdf" || format === "docx") {
      const sessionId = ownValue(clientState, "sessionId");
      if (typeof sessionId !== "string" || sessionId === "") return;
      const path = await askPath(format);
      if (path === null) return;
      const download = await downloadExport(sessionId, format, token);
      if (!download.ok) {
        console.error(EXPORT_FORMATS[format].failure, download.detail);
        return;
      }
      await writeExportBinary(path, toBase64(download.bytes));
      return;
    }
    let content: string;
    if (format === "json") {
      if (!clientState) return;
      content = JSON.stringify(clientState, null, 2);
    } else {
      const summary = ownValue(clientState, "summary");
      if (typeof summary !== "object" || summary === null) return;
      content = TEXT_BUILDERS[format](readSummary(summary));
    }
    const path = await askPath(format);
    if (path === null) return;
    await writeExportFile(path, content);
  } catch (error) {
    console.error(EXPORT_FORMATS[format].failure, error);
  }
}
