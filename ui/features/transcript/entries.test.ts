import { describe, expect, it } from "vitest";
import type { PoolEntry } from "../../lib/records";
import { normalizeActor, type Actor, type ActorDraft } from "../../lib/session-config";
import {
  actorLookup,
  formatAttempt,
  formatDuration,
  formatTokens,
  isShownEntry,
  resolveSpeaker,
  veskBadge,
} from "./entries";

const actor = (id: string, name: string, extra: ActorDraft = {}): Actor => normalizeActor({ name, ...extra }, id);

describe("which entries show", () => {
  it.each([
    ["contribution", true],
    ["moderator_directive", true],
    ["session_event", true],
    ["injection", true],
    ["inquiry", true],
    ["clarification", true],
    ["offer_clarification", true],
    ["round_evaluation", false],
    ["something_new", false],
    ["__proto__", false],
  ])("%s → %s", (type, shown) => {
    expect(isShownEntry({ id: "e", type, actorId: "a", content: "", timestamp: "" } as PoolEntry)).toBe(shown);
  });
});

describe("speaker resolution", () => {
  const alice = actor("a1", "Alice");
  const bob = actor("b1", "Bob");
  const laterBob = actor("b2", "BOB");
  const lookup = actorLookup([alice, bob, laterBob]);

  it.each([
    ["b1", bob],
    ["ALICE", alice],
    ["bob", laterBob], // names differing only in case: the later seat wins
    ["nobody", undefined],
    ["", undefined],
    ["__proto__", undefined],
    ["constructor", undefined],
    [undefined, undefined],
  ])("%s", (actorId, expected) => {
    expect(resolveSpeaker(actorId, lookup)).toBe(expected);
  });

  it("finds the later of two seats sharing an id", () => {
    const again = actor("a1", "Alice again");
    expect(resolveSpeaker("a1", actorLookup([alice, again]))).toBe(again);
  });

  it("tries the id before the name", () => {
    const named = actor("x", "y");
    const ided = actor("y", "z");
    expect(resolveSpeaker("y", actorLookup([named, ided]))).toBe(ided);
  });
});

describe("footer texts", () => {
  it.each([
    [1500, "1.5s"],
    [1000, "1.0s"],
    [999, "999ms"],
    [850, "850ms"],
    [0, "0ms"],
    [undefined, undefined],
    ["1500", undefined],
  ])("duration %s → %s", (ms, text) => expect(formatDuration(ms)).toBe(text));

  it.each([
    [{ prompt: 1, completion: 2, total: 1234 }, "1,234 tok"],
    [{ total: 0 }, "0 tok"],
    [{}, undefined],
    [undefined, undefined],
    [null, undefined],
  ])("tokens %j → %s", (count, text) => expect(formatTokens(count)).toBe(text));

  it.each([
    [undefined, undefined],
    [0, undefined],
    [1, "Attempt 2"],
    [2, "Attempt 3"],
  ])("retry index %s → %s", (index, text) => expect(formatAttempt(index)).toBe(text));
});

describe("VESK badges", () => {
  it.each([
    ["FIXED_POINT", "Verified", "vesk-badge-fp", "Content verified"],
    ["CIP_STAG", "Review", "vesk-badge-cip", "Needs review"],
    ["TIMEOUT_FLAG", "Timeout", "vesk-badge-to", "Evaluation timed out"],
    ["FORENSIC_IDK", "Unverified", "vesk-badge-idk", "Could not verify"],
    ["PENDING", "...", "vesk-badge-pending", "Evaluating"],
  ])("%s", (certificate, label, className, title) => {
    expect(veskBadge(certificate)).toEqual({ label, className, title });
  });

  it.each(["fixed_point", "SOMETHING", "__proto__", "constructor", undefined, 3])("%s has none", (certificate) => {
    expect(veskBadge(certificate)).toBeUndefined();
  });
});
