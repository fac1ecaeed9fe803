import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../lib/bridge/testing";
import { readSummary } from "../../lib/records";
import fixture from "./export-fixture.json";
import { buildCsv, buildMarkdown, buildText, exportTranscript, proposedFileName, toBase64 } from "./exports";

// The same session and files are what the end-to-end run exports through the real window.
const summary = readSummary(fixture.state.summary);
const pinned = (format: "md" | "csv" | "txt") => fixture.files[format].join("\n");

describe("text formats", () => {
  it.each([
    ["Markdown", buildMarkdown, "md"],
    ["CSV, quoting a timestamp that holds a comma,", buildCsv, "csv"],
    ["plain text", buildText, "txt"],
  ] as const)("writes %s exactly", (_format, build, file) => {
    expect(build(summary)).toBe(pinned(file));
  });

  it("an empty summary prints no objective, N/A for the outcome and never 'undefined'", () => {
    const empty = readSummary({ pool: [{ type: "contribution" }] });
    const md = buildMarkdown(empty);
    expect(md).toBe("# Quillmoor Session — \n\n**Outcome:** N/A\n**Rounds:** \n\n## Transcript\n\n###  — \n\n\n");
    expect(buildText(readSummary({}))).toBe("Outcome: N/A\nRounds: \n\n--- TRANSCRIPT ---\n");
    expect(buildCsv(readSummary({}))).toBe("timestamp,actor_name,role,type,content,token_count");
    for (const text of [md, buildCsv(empty), buildText(empty)]) expect(text).not.toContain("undefined");
  });
});

describe("fields of an unexpected type", () => {
  const entry = (total: unknown) => ({
    type: "contribution",
    actorId: "a",
    content: "Yes",
    timestamp: "t",
    tokenCount: { total },
  });

  it("CSV quotes a token count by the rule of every field", () => {
    const pool = [entry("1,000"), entry(12), entry(null), { ...entry(0), tokenCount: undefined }];
    expect(buildCsv(readSummary({ pool }))).toBe(
      [
        "timestamp,actor_name,role,type,content,token_count",
        't,"a",,contribution,"Yes","1,000"',
        't,"a",,contribution,"Yes",12',
        't,"a",,contribution,"Yes",',
        't,"a",,contribution,"Yes",',
      ].join("\n"),
    );
  });

  it.each([
    ["numbers and text as their text", { sessionId: 42, outcome: 7, roundsCompleted: "3" }, "42", "7", "3"],
    ["objects and null have no text", { sessionId: {}, outcome: null, roundsCompleted: [3] }, "", "N/A", ""],
    ["zero as 0", { sessionId: 0, outcome: 0, roundsCompleted: 0 }, "0", "0", "0"],
  ])("Markdown and plain text write %s", (_name, fields, id, outcome, rounds) => {
    const read = readSummary(fields);
    expect(buildMarkdown(read)).toBe(
      `# Quillmoor Session — ${id}\n\n**Outcome:** ${outcome}\n**Rounds:** ${rounds}\n\n## Transcript\n`,
    );
    expect(buildText(read)).toBe(`Outcome: ${outcome}\nRounds: ${rounds}\n\n--- TRANSCRIPT ---\n`);
  });
});

describe("exportTranscript", () => {
  let shell: FakeShell;
  let written: { name: string; args: Record<string, unknown> }[];
  let chosen: string | null;
  const state = {
    sessionId: "sess-1",
    status: "ended",
    extra: { kept: true },
    auditLog: [
      { timestamp: "2026-03-04T23:00:00.000Z", event: "session_start", detail: "Pick a bridge" },
      { timestamp: "2026-03-04T23:00:01.250Z", event: "vesk_fail", detail: "VESK: CIP_STAG", actorId: "a1" },
      { timestamp: "2026-03-04T23:05:00.000Z", event: "session_end", detail: "human_termination" },
    ],
    summary: { sessionId: "sess-1" },
  };

  beforeEach(() => {
    vi.useFakeTimers({ now: new Date("2026-03-04T23:30:00Z"), toFake: ["Date"] });
    vi.spyOn(console, "error").mockImplementation(() => {});
    shell = installFakeShell();
    written = [];
    chosen = "/tmp/out";
    shell.handle("plugin:dialog|save", () => chosen);
    for (const name of ["write_export_file", "write_export_binary"]) {
      shell.handle(name, (args) => {
        written.push({ name, args });
        return null;
      });
    }
  });
  afterEach(() => {
    shell.uninstall();
    vi.useRealTimers();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  const dialogOptions = () => shell.calls.find((c) => c.name === "plugin:dialog|save")?.args.options;

  it.each([
    ["md", "Markdown"],
    ["csv", "CSV"],
    ["txt", "Text"],
    ["json", "JSON"],
  ] as const)("%s proposes its name and one filter, then writes text", async (format, filter) => {
    await exportTranscript(format, state, "tok");
    expect(dialogOptions()).toEqual({
      defaultPath: `quillmoor-2026-03-04.${format}`,
      filters: [{ name: filter, extensions: [format] }],
    });
    expect(written).toHaveLength(1);
    expect(written[0].name).toBe("write_export_file");
    expect(written[0].args.path).toBe("/tmp/out");
    if (format === "json") expect(written[0].args.content).toBe(JSON.stringify(state, null, 2));
  });

  it("does nothing without the input a format needs, and writes nothing when cancelled", async () => {
    await exportTranscript("md", { sessionId: "s" }, "tok");
    await exportTranscript("pdf", { summary: {} }, "tok");
    await exportTranscript("json", null, "tok");
    expect(shell.calls).toEqual([]);
    chosen = null;
    await exportTranscript("txt", state, "tok");
    expect(written).toEqual([]);
    expect(console.error).not.toHaveBeenCalled();
  });

  it("a cancelled document dialog sends no request", async () => {
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    chosen = null;
    await exportTranscript("docx", state, "tok");
    expect(fetch).not.toHaveBeenCalled();
    expect(dialogOptions()).toEqual({
      defaultPath: "quillmoor-2026-03-04.docx",
      filters: [{ name: "Word Document", extensions: ["docx"] }],
    });
  });

  it("writes a downloaded document of several MB as base64", async () => {
    const bytes = new Uint8Array(2 * 1024 * 1024 + 1).map((_, i) => (i * 7) % 256);
    bytes.set([0x25, 0x50, 0x44, 0x46]);
    // jsdom's own btoa is too slow for megabytes; the web view's is native.
    vi.stubGlobal("btoa", (binary: string) => Buffer.from(binary, "latin1").toString("base64"));
    const fetch = vi.fn(async () => new Response(bytes, { status: 200 }));
    vi.stubGlobal("fetch", fetch);
    await exportTranscript("pdf", state, "tok");
    expect(fetch).toHaveBeenCalledWith(expect.stringMatching(/\/api\/session\/sess-1\/export\/pdf$/), {
      method: "GET",
      headers: { Authorization: "Bearer tok" },
      body: undefined,
    });
    expect(written).toHaveLength(1);
    expect(written[0].name).toBe("write_export_binary");
    const encoded = written[0].args.base64Content as string;
    expect(encoded).toBe(Buffer.from(bytes).toString("base64"));
  }, 20000);

  it("a refused download writes nothing and logs the body", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response(JSON.stringify({ error: "Unauthorized" }), { status: 401 })),
    );
    await exportTranscript("docx", state, "tok");
    expect(written).toEqual([]);
    expect(console.error).toHaveBeenCalledWith("[KX] DOCX export failed:", { error: "Unauthorized" });
  });

  it.each([
    ["md", "[KX] Export failed:"],
    ["json", "[KX] Export failed:"],
    ["csv", "[KX] CSV export failed:"],
    ["txt", "[KX] TXT export failed:"],
  ] as const)("a failed %s write is only logged", async (format, line) => {
    shell.handle("write_export_file", () => {
      throw "Failed to write export file: Permission denied";
    });
    await expect(exportTranscript(format, state, "tok")).resolves.toBeUndefined();
    expect(console.error).toHaveBeenCalledWith(line, new Error("Failed to write export file: Permission denied"));
  });
});

describe("helpers", () => {
  it("takes the UTC date for the proposed name", () => {
    expect(proposedFileName("md", new Date("2026-01-01T00:30:00+02:00"))).toBe("quillmoor-2025-12-31.md");
  });

  it.each([[[]], [[0]], [[0, 1]], [[0, 1, 2]], [[255, 254, 253, 252]]])("base64 of %j", (bytes) => {
    const data = new Uint8Array(bytes);
    expect(toBase64(data)).toBe(Buffer.from(data).toString("base64"));
  });
});
