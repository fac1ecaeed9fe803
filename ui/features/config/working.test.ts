import { describe, expect, it } from "vitest";
import { makeSessionConfig, withoutActorKeys } from "../../lib/session-config";
import { actor } from "./test-setup";
import { buildSessionConfig, initialWorking, reapplyInitialConfig, rulesInEffect } from "./working";

describe("the configuration an accepted save builds", () => {
  const stored = makeSessionConfig({
    sessionId: "session-1",
    objective: { id: "obj-1", statement: "old", successCriteria: [], isMet: true },
    maxInjectionRetries: 7,
    convergenceRatioThreshold: 0.5,
    robertsRulesEmbedded: "kept text",
    mpgBlocking: false,
    veskEndpoint: "passes through",
  });

  it("fills ids once, writes evaluationN 1, clamps retries and keeps keys it does not edit", () => {
    const fresh = buildSessionConfig(makeSessionConfig(), initialWorking(makeSessionConfig()), 42);
    expect(fresh.sessionId).toBe("session-42");
    expect(fresh.objective.id).toBe("obj-42");

    const working = {
      ...reapplyInitialConfig(initialWorking(stored), stored),
      statement: " typed  ",
      criteria: ["", "x"],
    };
    expect(working.maxInjectionRetries).toBe(7);
    expect(working.convergenceRatioThreshold).toBe(0.65);
    const config = buildSessionConfig(stored, working, 99);
    expect(config).toMatchObject({
      sessionId: "session-1",
      objective: { id: "obj-1", statement: " typed  ", successCriteria: ["", "x"], isMet: false },
      evaluationN: 1,
      maxInjectionRetries: 3,
      convergenceRatioThreshold: 0.65,
      conflictCeilingRatio: 0.3,
      robertsRulesEmbedded: "kept text",
      mpgBlocking: false,
      veskEndpoint: "passes through",
    });
  });

  it("keeps per-actor keys in memory while the stored copy is a new object without them", () => {
    const working = {
      ...initialWorking(stored),
      actors: [actor("a", "moderator", { apiKey: "sk-own" }), actor("b", "critic")],
    };
    const config = buildSessionConfig(stored, working, 1);
    const storedCopy = withoutActorKeys(config);
    expect(storedCopy.actors.some((a) => "apiKey" in a)).toBe(false);
    expect(config.actors[0].apiKey).toBe("sk-own");
    expect(working.actors[0].apiKey).toBe("sk-own");
    expect(JSON.stringify(storedCopy)).not.toContain("sk-own");
  });

  it("opens with the stored values but the two ratios at their defaults", () => {
    const opened = reapplyInitialConfig(initialWorking(stored), {
      ...stored,
      conflictCeilingRatio: 0.7,
      inquiryMode: undefined as never,
    });
    expect(opened).toMatchObject({ conflictCeilingRatio: 0.3, convergenceRatioThreshold: 0.65, inquiryMode: "none" });
  });
});

describe("rules in effect", () => {
  it.each([
    [true, 2, 17],
    [false, 0, 14],
    [true, 0, 15],
  ])("Robert's rules %s with %i custom rules count %i", (roberts, custom, count) => {
    expect(rulesInEffect(roberts, custom)).toBe(count);
  });
});
