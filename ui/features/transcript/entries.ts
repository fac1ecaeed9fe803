// What the transcript makes of pool entries: which show, who spoke, and the
// texts of badges and footers. Every lookup keyed by service text is a Map, so
// "__proto__" or "constructor" find nothing.
import { groupDigits } from "../../lib/numbers";
import type { PoolEntry } from "../../lib/records";
import type { Actor, SessionConfig } from "../../lib/session-config";

const SHOWN_TYPES = new Set([
  "contribution",
  "moderator_directive",
  "session_event",
  "injection",
  "inquiry",
  "clarification",
  "offer_clarification",
]);

export function isShownEntry(entry: PoolEntry): boolean {
  return typeof entry === "object" && entry !== null && SHOWN_TYPES.has(entry.type);
}

/** What marks the entry being read aloud: its id, else its position among the shown entries. */
export function readAloudMark(entry: PoolEntry, position: number): string {
  return typeof entry.id === "string" && entry.id !== "" ? `id:${entry.id}` : `at:${position}`;
}

export const SYSTEM_LABELS: ReadonlyMap<string, string> = new Map([
  ["moderator_directive", "Moderator"],
  ["session_event", "System"],
]);

// Marked bubbles name their kind where other bubbles show the actor's role.
const ROLE_TEXTS: ReadonlyMap<string, string> = new Map([
  ["inquiry", "inquiry"],
  ["clarification", "clarification"],
  ["offer_clarification", "offers clarification"],
  ["injection", "injection"],
]);

export function bubbleClass(type: string): string {
  if (type === "injection") return "chat-bubble chat-bubble-injection";
  if (type === "inquiry" || type === "clarification" || type === "offer_clarification")
    return "chat-bubble chat-bubble-inquiry";
  return "chat-bubble";
}

export function roleText(type: string, actor: Actor | undefined): string {
  return ROLE_TEXTS.get(type) ?? actor?.role ?? "";
}

export interface VeskBadge {
  label: string;
  className: string;
  title: string;
}

const VESK_BADGES: ReadonlyMap<string, VeskBadge> = new Map([
  ["FIXED_POINT", { label: "Verified", className: "vesk-badge-fp", title: "Content verified" }],
  ["CIP_STAG", { label: "Review", className: "vesk-badge-cip", title: "Needs review" }],
  ["TIMEOUT_FLAG", { label: "Timeout", className: "vesk-badge-to", title: "Evaluation timed out" }],
  ["FORENSIC_IDK", { label: "Unverified", className: "vesk-badge-idk", title: "Could not verify" }],
  ["PENDING", { label: "...", className: "vesk-badge-pending", title: "Evaluating" }],
]);

export function veskBadge(certificate: unknown): VeskBadge | undefined {
  return typeof certificate === "string" ? VESK_BADGES.get(certificate) : undefined;
}

export function entryCertificate(entry: PoolEntry): unknown {
  const result: unknown = entry.veskResult;
  return typeof result === "object" && result !== null ? (result as { certificate?: unknown }).certificate : undefined;
}

export interface ActorLookup {
  byId: Map<string, Actor>;
  byName: Map<string, Actor>;
}

// Later seats win when two actors share an id, or a name up to case.
export function actorLookup(actors: readonly Actor[]): ActorLookup {
  const byId = new Map<string, Actor>();
  const byName = new Map<string, Actor>();
  for (const actor of actors) {
    byId.set(actor.id, actor);
    if (typeof actor.name === "string") byName.set(actor.name.toLowerCase(), actor);
  }
  return { byId, byName };
}

export function resolveSpeaker(actorId: unknown, lookup: ActorLookup): Actor | undefined {
  if (typeof actorId !== "string" || actorId === "") return undefined;
  return lookup.byId.get(actorId) ?? lookup.byName.get(actorId.toLowerCase());
}

/** The first active human in seat order: the one the input box speaks for. */
export function humanParticipant(config: SessionConfig | null): Actor | undefined {
  return config?.actors.find((a) => a.provider === "human" && a.status === "active");
}

const isCount = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function formatDuration(ms: unknown): string | undefined {
  if (!isCount(ms)) return undefined;
  return ms >= 1000 ? `${(ms / 1000).toFixed(1)}s` : `${ms}ms`;
}

export function formatTokens(tokenCount: unknown): string | undefined {
  const total =
    typeof tokenCount === "object" && tokenCount !== null ? (tokenCount as { total?: unknown }).total : undefined;
  return isCount(total) ? `${groupDigits(total)} tok` : undefined;
}

export function formatAttempt(retryIndex: unknown): string | undefined {
  return isCount(retryIndex) && retryIndex > 0 ? `Attempt ${retryIndex + 1}` : undefined;
}
