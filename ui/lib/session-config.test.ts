import { afterEach, describe, expect, it, vi } from "vitest";
import {
  checkSessionConfig,
  makeSessionConfig,
  newActor,
  normalizeActor,
  providerColor,
  providerLabel,
  providerModels,
  readActors,
  readStoredConfig,
  ROBERTS_RULES_REFERENCE,
  withoutActorKeys,
  type Actor,
} from "./session-config";

afterEach(() => vi.useRealTimers());

describe("makeSessionConfig", () => {
  it("gives the defaults with one moderator whose id comes from the time", () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const config = makeSessionConfig();
    expect(config).toEqual({
      sessionId: "",
      objective: { id: "", statement: "", successCriteria: [], isMet: false },
      actors: [
        {
          id: "actor-mod-1700000000000",
          name: "Session Moderator",
          provider: "claude",
          model: "claude-sonnet-4-6",
          role: "moderator",
          status: "active",
          color: "#E8A87C",
          isVotingMember: false,
          canRaisePointOfInformation: false,
        },
      ],
      evaluationN: 1,
      turnDelayMs: 6000,
      maxInjectionRetries: 3,
      requireHumanTermination: false,
      robertsRulesEnabled: true,
      mpgBlocking: true,
      bypassVeskGate: false,
      customGroundRules: [],
      inquiryMode: "none",
      maxInquiriesPerTurn: 2,
      minRoundsBeforeConsensus: 3,
      maxRounds: 15,
      robertsRulesEmbedded: ROBERTS_RULES_REFERENCE,
      supabaseUrl: "",
      supabaseAnonKey: "",
    });
    expect(Object.keys(config)).toEqual([
      "sessionId",
      "objective",
      "actors",
      "evaluationN",
      "turnDelayMs",
      "maxInjectionRetries",
      "requireHumanTermination",
      "robertsRulesEnabled",
      "robertsRulesEmbedded",
      "mpgBlocking",
      "bypassVeskGate",
      "customGroundRules",
      "inquiryMode",
      "maxInquiriesPerTurn",
      "minRoundsBeforeConsensus",
      "maxRounds",
      "supabaseUrl",
      "supabaseAnonKey",
    ]);
    vi.setSystemTime(1_700_000_000_500);
    expect(makeSessionConfig().actors[0].id).toBe("actor-mod-1700000000500");
  });

  it("copies overrides one level deep and passes unknown keys through", () => {
    const stored = JSON.parse(
      '{"objective":{"statement":"only this"},"maxRounds":7,"conflictCeilingRatio":0.4,"extra":{"a":1},"__proto__":{"polluted":true}}',
    );
    const config = makeSessionConfig(stored);
    expect(config.objective).toEqual({ statement: "only this" });
    expect(config.maxRounds).toBe(7);
    expect(config.inquiryMode).toBe("none");
    expect(config.conflictCeilingRatio).toBe(0.4);
    expect("convergenceRatioThreshold" in config).toBe(false);
    expect(config.extra).toEqual({ a: 1 });
    expect(Object.getPrototypeOf(config)).toBe(Object.prototype);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it("does not share the ground-rules list between configurations", () => {
    makeSessionConfig().customGroundRules.push("be brief");
    expect(makeSessionConfig().customGroundRules).toEqual([]);
  });

  it("ends the reference text and each of its lines with one line feed", () => {
    expect(ROBERTS_RULES_REFERENCE.startsWith("\nROBERTS RULES OF ORDER — MOOTHALL REFERENCE\n\nMOTIONS\n")).toBe(true);
    expect(ROBERTS_RULES_REFERENCE.endsWith("unresolved sections documented.\n")).toBe(true);
  });
});

describe("actors", () => {
  it.each([
    [undefined, "claude", "#E8A87C", false],
    ["human", "human", "#E6C75D", true],
    ["openai", "openai", "#74AA9C", false],
    ["someone-else", "someone-else", "#9B59B6", false],
    ["__proto__", "__proto__", "#9B59B6", false],
  ])("newActor(%s)", (provider, expectedProvider, color, canRaise) => {
    expect(newActor(provider)).toEqual({
      name: "",
      provider: expectedProvider,
      model: "",
      role: "deliberator",
      status: "active",
      color,
      isVotingMember: true,
      canRaisePointOfInformation: canRaise,
    });
  });

  it("normalizeActor fills absent and null fields and keeps present ones, empty strings included", () => {
    const fromNothing = normalizeActor({ provider: "gemini", name: null }, "actor-1");
    expect(fromNothing).toEqual({
      id: "actor-1",
      name: "Unnamed",
      provider: "gemini",
      model: "",
      role: "deliberator",
      status: "active",
      color: "#E8A87C",
      isVotingMember: true,
      canRaisePointOfInformation: false,
    });
    expect("apiKey" in fromNothing || "systemPrompt" in fromNothing).toBe(false);

    const kept = normalizeActor(
      {
        name: "",
        apiKey: "",
        systemPrompt: "",
        isVotingMember: false,
        canRaisePointOfInformation: true,
        role: "critic",
      },
      "actor-2",
    );
    expect(kept).toMatchObject({
      name: "",
      apiKey: "",
      systemPrompt: "",
      isVotingMember: false,
      canRaisePointOfInformation: true,
      role: "critic",
    });
    expect(Object.keys(kept)).toEqual([
      "id",
      "name",
      "provider",
      "apiKey",
      "model",
      "role",
      "status",
      "color",
      "systemPrompt",
      "isVotingMember",
      "canRaisePointOfInformation",
    ]);
  });

  it("catalogue lookups ignore inherited names", () => {
    expect(providerLabel("groq")).toBe("Llama (Groq)");
    expect(providerModels("xai")).toEqual(["grok-3", "grok-3-mini", "grok-2"]);
    for (const name of ["__proto__", "constructor", "toString"]) {
      expect(providerLabel(name)).toBeUndefined();
      expect(providerModels(name)).toEqual([]);
      expect(providerColor(name)).toBe("#9B59B6");
    }
  });

  it("withoutActorKeys removes every per-actor key and leaves the original alone", () => {
    const config = makeSessionConfig({
      actors: [normalizeActor({ apiKey: "sk-1" }, "a"), normalizeActor({ role: "moderator" }, "b")],
    });
    const stripped = withoutActorKeys(config);
    expect(stripped.actors.map((a) => "apiKey" in a)).toEqual([false, false]);
    expect(config.actors[0].apiKey).toBe("sk-1");
    expect(stripped.maxRounds).toBe(15);
  });
});

describe("reading a stored configuration", () => {
  it.each([null, "text", 5, [{ actors: [] }]])("reads %j as nothing stored", (stored) => {
    expect(readStoredConfig(stored)).toBeNull();
  });

  it.each([
    ["a null actor", { actors: [null] }, []],
    ["actors as an object", { actors: {} }, ["Session Moderator"]],
    [
      "an actor whose name is an object",
      { actors: [{ id: "a", name: { first: "x" }, role: "critic" }, 7] },
      ["Unnamed"],
    ],
  ])("opens with %s", (_, stored, names) => {
    expect(readStoredConfig(stored)?.actors.map((a) => a.name)).toEqual(names);
  });

  it("drops values not of their type, keeps the rest and passes unknown keys through", () => {
    const config = readStoredConfig({
      turnDelayMs: "100",
      maxRounds: 9,
      inquiryMode: "sometimes",
      robertsRulesEnabled: "yes",
      customGroundRules: [1, "Be brief", null],
      objective: { statement: 5, successCriteria: ["Done when shipped", 3], isMet: false, extra: 1 },
      actors: [{ id: "a", name: "Ada", role: "critic", color: 7, apiKey: "sk-x", isVotingMember: "no" }],
      futureKey: { kept: true },
    });
    expect(config).toMatchObject({
      turnDelayMs: 6000,
      maxRounds: 9,
      inquiryMode: "none",
      robertsRulesEnabled: true,
      customGroundRules: ["Be brief"],
      objective: { successCriteria: ["Done when shipped"], isMet: false, extra: 1 },
      futureKey: { kept: true },
    });
    expect(config?.objective).not.toHaveProperty("statement");
    expect(config?.actors).toEqual([normalizeActor({ name: "Ada", role: "critic" }, "a")]);
    expect(readStoredConfig({ objective: "text" })?.objective).toEqual(makeSessionConfig().objective);
  });
});

describe("actor ids on reading", () => {
  it.each([
    ["a repeated id", [{ id: "a" }, { id: "a" }, { id: "b" }], ["a", "actor-5-1", "b"]],
    ["missing and empty ids", [{ name: "x" }, { id: "" }, { id: 3 }], ["actor-5-0", "actor-5-1", "actor-5-2"]],
    [
      "a fresh id that a later actor holds",
      [{ id: "a" }, { id: "a" }, { id: "actor-5-1" }],
      ["a", "actor-5-1-1", "actor-5-1"],
    ],
  ])("every row is one actor with %s; the first keeps its id", (_, list, ids) => {
    expect(readActors(list, 5)?.map((a) => a.id)).toEqual(ids);
  });
});

describe("checkSessionConfig", () => {
  const ten = "one two three four five six seven eight nine ten";
  const nine = "one two three four five six seven eight nine";
  const five = "a b c d e";
  const mod = { role: "moderator" } as Actor;
  const delib = { role: "deliberator" } as Actor;
  const objectiveMsg = "Objective must be at least 10 words. A clear objective produces better deliberation outcomes.";

  it.each([
    ["ten words and everything else right", ten, [five], [mod, delib], null],
    ["nine words", nine, [five], [mod, delib], objectiveMsg],
    ["an empty objective counts zero words", "", [five], [mod, delib], objectiveMsg],
    ["white space around and between words", `  \t${ten.replaceAll(" ", "   \n")}  `, [five], [mod, delib], null],
    ["no criteria", ten, [], [mod, delib], "At least one success criterion is required."],
    ["only blank criteria", ten, ["", "  \n "], [mod, delib], "At least one success criterion is required."],
    ["a blank criterion beside a good one", ten, ["  ", five], [mod, delib], null],
    [
      "the first short criterion is named, trimmed",
      ten,
      ["", five, "  w x y z  ", "p q"],
      [mod, delib],
      'Each success criterion must be at least 5 words. "w x y z" is too short.',
    ],
    ["one moderator alone", ten, [five], [mod], "At least two actors are required (including a moderator)."],
    ["two deliberators", ten, [five], [delib, delib], "A moderator is required."],
    ["objective is checked before actors", nine, [], [], objectiveMsg],
    // Two failures at once: the earlier check's message wins.
    ["a short objective and a short criterion", nine, ["p q"], [mod, delib], objectiveMsg],
    ["a short objective and no moderator", nine, [five], [delib, delib], objectiveMsg],
    ["no criteria and one actor", ten, [], [mod], "At least one success criterion is required."],
    ["no criteria and no moderator", ten, ["  "], [delib, delib], "At least one success criterion is required."],
    [
      "a short criterion and one actor",
      ten,
      ["p q"],
      [mod],
      'Each success criterion must be at least 5 words. "p q" is too short.',
    ],
    [
      "a short criterion and no moderator",
      ten,
      ["p q"],
      [delib, delib],
      'Each success criterion must be at least 5 words. "p q" is too short.',
    ],
    [
      "one actor who is no moderator",
      ten,
      [five],
      [delib],
      "At least two actors are required (including a moderator).",
    ],
  ])("%s", (_label, statement, criteria, actors, expected) => {
    expect(checkSessionConfig(statement, criteria, actors)).toBe(expected);
  });
});
