// Operations on the actor list and the editor's draft, without React.
import { type Actor, type ActorDraft, normalizeActor, providerColor, providerModels } from "../../lib/session-config";

/** Merges changed fields into a draft; a field given as undefined leaves the draft. */
export function mergeDraft(draft: ActorDraft, fields: ActorDraft): ActorDraft {
  const next: Record<string, unknown> = { ...draft, ...fields };
  for (const [key, value] of Object.entries(fields)) {
    if (value === undefined) delete next[key];
  }
  return next as ActorDraft;
}

/**
 * The saved draft in the list: an edited actor keeps its seat, a new one is
 * appended; a moderator demotes every other moderator.
 */
export function placeActor(
  actors: readonly Actor[],
  draft: ActorDraft,
  editingId: string | null,
  now: number,
): Actor[] {
  const id = editingId ?? `actor-${now}`;
  const actor = normalizeActor(draft, id);
  const others =
    actor.role === "moderator"
      ? actors.map((a) => (a.id !== id && a.role === "moderator" ? { ...a, role: "deliberator" } : a))
      : [...actors];
  const seat = editingId === null ? -1 : others.findIndex((a) => a.id === editingId);
  if (seat < 0) return [...others, actor];
  others[seat] = actor;
  return others;
}

/** The colour the editor shows while the draft has none. */
export function draftDefaultColor(draft: ActorDraft): string {
  return providerColor(draft.provider ?? "claude");
}

/** The name of the first other actor whose role is moderator, or null. */
export function existingModeratorName(actors: readonly Actor[], editingId: string | null): string | null {
  const moderator = actors.find((a) => a.id !== editingId && a.role === "moderator");
  return moderator ? moderator.name : null;
}

export function usedColors(actors: readonly Actor[], editingId: string | null): string[] {
  return actors.filter((a) => a.id !== editingId).map((a) => String(a.color ?? "").toLowerCase());
}

/** The draft after a provider change: the first model of the list, and no key for a human. */
export function changeProvider(draft: ActorDraft, provider: string): ActorDraft {
  const model = provider === "human" ? "" : (providerModels(provider)[0] ?? "");
  return mergeDraft(draft, {
    provider,
    model,
    ...(provider === "human" ? { apiKey: undefined } : {}),
  });
}

export const PROMPT_MIN = 200;
const PROMPT_GOOD = 500;

export interface PromptLength {
  n: number;
  text: string;
  color: string;
  tooShort: boolean;
}

/** The line under the system prompt: its trimmed length in UTF-16 units and how it rates. */
export function promptLength(prompt: string | null | undefined): PromptLength {
  const n = (prompt ?? "").trim().length;
  if (n === 0) return { n, text: "No prompt", color: "#888", tooShort: false };
  if (n < PROMPT_MIN)
    return { n, text: `${n} chars — too short (min ${PROMPT_MIN})`, color: "#ef4444", tooShort: true };
  if (n < PROMPT_GOOD) return { n, text: `${n} chars — acceptable`, color: "#f59e0b", tooShort: false };
  return { n, text: `${n} chars — good`, color: "#22c55e", tooShort: false };
}

/** "Save actor" is blocked only for a short prompt of a non-human, non-moderator actor. */
export function saveBlocked(draft: ActorDraft): boolean {
  const provider = draft.provider ?? "claude";
  const role = draft.role ?? "deliberator";
  return provider !== "human" && role !== "moderator" && promptLength(draft.systemPrompt).tooShort;
}
