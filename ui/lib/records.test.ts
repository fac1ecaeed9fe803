import { describe, expect, it } from "vitest";
import {
  readClarificationContext,
  readClientState,
  readEndSession,
  readEvaluation,
  readModeratorCommand,
  readNextTurn,
  readProviderFailure,
  readSessionList,
  readSummary,
} from "./records";

describe("session state", () => {
  it.each([
    ["an empty object", {}],
    ["null", null],
    ["a list", []],
    ["mistyped keys", { status: 3, pool: "x", auditLog: {}, gateDisplay: "yes", currentRound: "2" }],
  ])("reads %s with every default", (_label, raw) => {
    expect(readClientState(raw)).toEqual({
      sessionId: undefined,
      status: "idle",
      currentTurn: undefined,
      currentRound: 0,
      maxRounds: 15,
      pool: [],
      auditLog: [],
      gateDisplay: null,
      moderatorPanel: undefined,
      summary: undefined,
    });
  });

  it("takes the round limit from the state, else the configuration, else 15", () => {
    expect(readClientState({ maxRounds: 4 }, 9).maxRounds).toBe(4);
    expect(readClientState({}, 9).maxRounds).toBe(9);
  });

  it("fills the gate, panel and summary defaults and leaves the raw answer alone", () => {
    const raw = JSON.parse(
      '{"status":"running","gateDisplay":{"allActorsSignaled":true},"moderatorPanel":{"visible":true,"buttons":["request-vote",7]},' +
        '"summary":{"participants":[{"id":"a","name":"A","role":"critic"}]},"futureKey":{"x":1}}',
    );
    const copy = structuredClone(raw);
    const view = readClientState(raw);
    expect(view.gateDisplay).toEqual({
      allActorsSignaled: true,
      allSignalsEligible: false,
      confidenceAboveThreshold: false,
      confidenceAboveFloor: false,
      aggregateConfidence: null,
      convergenceSignal: "",
      convergenceScore: 0,
      projectedOutcome: "",
    });
    expect(view.moderatorPanel).toEqual({ visible: true, type: "", buttons: ["request-vote"] });
    expect(view.summary).toMatchObject({
      outcome: "N/A",
      pool: [],
      objective: undefined,
      participants: [{ id: "a", name: "A", role: "critic" }],
    });
    expect(raw).toEqual(copy);
  });

  it("ignores inherited names in the answer", () => {
    const raw = JSON.parse('{"__proto__":{"status":"running","pool":[1]}}');
    expect(readClientState(raw)).toMatchObject({ status: "idle", pool: [] });
    expect(readSummary({}).outcome).toBe("N/A");
  });
});

describe("lists of records", () => {
  const entry = { id: "e1", type: "contribution", timestamp: "2026-01-01T00:00:00Z" };
  const other = { id: "e2" };
  // Every entry that is not an object: none of them may reach a view.
  const junk = [null, 0, 7, "text", "", true, [], [entry]];
  const mixed = [...junk.slice(0, 4), entry, ...junk.slice(4), other];

  it.each([
    ["pool", (list: unknown) => readClientState({ pool: list }).pool],
    ["audit log", (list: unknown) => readClientState({ auditLog: list }).auditLog],
    ["summary pool", (list: unknown) => readClientState({ summary: { pool: list } }).summary?.pool],
    ["summary participants", (list: unknown) => readSummary({ participants: list }).participants],
    ["session list", (list: unknown) => readSessionList({ sessions: list })],
    ["inquiries", (list: unknown) => readEvaluation({ inquiries: list }).inquiries],
  ])("%s keeps the objects in order and skips every other entry", (_label, read) => {
    expect(read(mixed)).toEqual([entry, other]);
    expect(read(junk)).toEqual([]);
    expect(read([null])).toEqual([]);
  });

  it("hands a clean list back as received", () => {
    const pool = [entry, other];
    expect(readClientState({ pool }).pool).toBe(pool);
  });
});

describe("answer records", () => {
  it("next turn: done without a reason ends with max_rounds; provider and model default", () => {
    expect(readNextTurn({ done: true })).toMatchObject({
      done: true,
      reason: "max_rounds",
      isHuman: false,
      actorProvider: "openai",
      actorModel: "gpt-4o",
      context: undefined,
    });
    expect(readNextTurn({ done: true, reason: "not_running" }).reason).toBe("not_running");
    const context = { systemPrompt: "s", messages: [{ role: "user", content: "c" }] };
    expect(readNextTurn({ actorProvider: "claude", actorModel: "m", context }).context).toBe(context);
  });

  it.each([
    ["missing", undefined, []],
    ["an object", { targetActorId: "a", question: "q" }, []],
    ["a string", "a", []],
    ["a list", [{ targetActorId: "a", question: "q" }], [{ targetActorId: "a", question: "q" }]],
  ])("evaluation with inquiries %s", (_label, inquiries, expected) => {
    expect(readEvaluation({ inquiries }).inquiries).toEqual(expected);
  });

  it("evaluation, end, moderator command and clarification defaults", () => {
    expect(readEvaluation({})).toEqual({
      passed: false,
      injection: false,
      finding: "retrying...",
      inquiries: [],
      roundSynthesisNeeded: false,
      roundSynthesisContext: undefined,
      roundSynthesisActorProvider: "openai",
      roundSynthesisActorModel: "gpt-4o",
      roundSynthesisRound: 1,
      sessionEnded: false,
      convergenceInfrastructureDegraded: false,
    });
    expect(readEndSession({})).toEqual({
      closingSynthesisNeeded: false,
      closingSynthesisContext: undefined,
      closingSynthesisActorProvider: "openai",
      closingSynthesisActorModel: "gpt-4o",
      reason: "human_termination",
    });
    expect(readModeratorCommand({ synthesisNeeded: true }, "human-1")).toEqual({
      synthesisNeeded: true,
      synthesisContext: undefined,
      synthesisActorProvider: "openai",
      synthesisActorModel: "gpt-4o",
      synthesisActorId: "human-1",
    });
    expect(readClarificationContext(undefined)).toEqual({
      actorProvider: "openai",
      actorModel: "gpt-4o",
      context: undefined,
    });
    expect(readProviderFailure({ sessionPaused: "true", actorName: "Ada", failureCount: 2 })).toEqual({
      sessionPaused: false,
      sessionEnded: false,
      actorEjected: false,
      actorName: "Ada",
      failureCount: 2,
      maxFailures: undefined,
    });
  });
});
