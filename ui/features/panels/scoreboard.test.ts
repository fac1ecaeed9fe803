import { describe, expect, it } from "vitest";
import type { AuditRecord, PoolEntry } from "../../lib/records";
import { normalizeActor, type Actor } from "../../lib/session-config";
import { formatElapsed, formatTokenCount } from "./scoreboard";
import { readCbrp, readVoteConfidence, scoreboardPalette, scoreRows, scoreTotals } from "./scores";

describe("formatElapsed", () => {
  it.each([
    [0, "00:00"],
    [59999, "00:59"],
    [60000, "01:00"],
    [75 * 60000 + 3000, "75:03"],
    [100 * 60000, "100:00"],
    [-5000, "00:00"],
    [Number.NaN, "00:00"],
  ])("%s ms → %s", (ms, text) => expect(formatElapsed(ms)).toBe(text));
});

describe("formatTokenCount", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1.0K"],
    [1050, "1.1K"],
    [1234, "1.2K"],
    [1000000, "1000.0K"],
  ])("%s → %s", (count, text) => expect(formatTokenCount(count)).toBe(text));
});

describe("numbers read from audit details", () => {
  it.each([
    ["CBRP: score=0.40", 0.4, false],
    ["CBRP: score=0.82 bias=true", 0.82, true],
    ["CBRP: bias=true", undefined, true],
    ["CBRP: score=.", undefined, false],
    ["CBRP: score= 0.4", undefined, false], // blanks only after "confidence:"
    ["CBRP: score=1.2.3", undefined, false],
    ["CBRP: score=abc score=0.5", undefined, false], // only the first "score=" counts
  ])("CBRP %s", (detail, score, bias) => expect(readCbrp(detail)).toEqual({ score, bias }));

  it.each([
    ["confidence: 0.4", 0.4],
    ["Confidence:0.9", 0.9],
    ["CONFIDENCE:   0", 0],
    ["Consensus signalled (confidence: 0.90)", 0.9],
    ["confidence: high", undefined],
    ["no number", undefined],
  ])("vote %s", (detail, confidence) => expect(readVoteConfidence(detail)).toBe(confidence));
});

describe("scoreboard", () => {
  const actor = (id: string, name: string, role: string, model: string): Actor =>
    normalizeActor({ name, role, model }, id);
  const mod = actor("mod", "Moderator", "moderator", "claude-opus-4-6");
  // Every model priced apart from the others and from the default, so that a
  // contribution priced by a neighbour's model or the default changes the cost.
  const ann = actor("ann", "Ann", "deliberator", "claude-sonnet-4-6");
  const ben = actor("ben", "Ben", "critic", "gemini-2.0-flash");
  const obs = actor("obs", "Olga", "observer", "gpt-4o-mini");

  const entry = (type: string, actorId: string, total?: number): PoolEntry =>
    ({
      id: `${type}-${actorId}-${total}`,
      type,
      actorId,
      content: "",
      timestamp: "",
      ...(total === undefined ? {} : { tokenCount: { prompt: 0, completion: 0, total } }),
    }) as PoolEntry;
  const record = (event: string, actorId: string | undefined, detail: string): AuditRecord =>
    ({ timestamp: "", event, detail, ...(actorId ? { actorId } : {}) }) as AuditRecord;

  const pool = [
    entry("session_event", "system", 7), // counts in the total only
    entry("contribution", "mod", 500), // the moderator: total and count, no row, no cost
    entry("contribution", "ann", 1500),
    entry("contribution", "ann", 500),
    entry("contribution", "ANN", 300), // a name, not the id: no share for Ann
    entry("contribution", "ben", 1000),
    entry("contribution", "ben"), // no count: adds nothing
    entry("injection", "ben", 40),
  ];
  const audit = [
    record("vesk_fail", "ben", "VESK: CIP_STAG"),
    record("mpg_flag", "ben", "flag"),
    record("mpg_flag", "ann", "flag"),
    record("vesk_fail", undefined, "VESK: CIP_STAG"),
    record("convergence_update", "ann", "CBRP: score=0.30 bias=true"),
    record("convergence_update", "ann", "CBRP: score=0.80"), // the last one decides
    record("convergence_update", "ben", "Convergence metrics updated."),
    record("consensus_vote", "ann", "confidence: 0.4"),
    record("consensus_vote", "ann", "Confidence:0.9"),
    record("consensus_vote", "obs", "confidence: 0"), // zero is a confidence
    record("consensus_vote", "ben", "confidence: 0.7"),
    record("consensus_vote", "ben", "abstained"), // the last one decides: none
  ];

  const rows = scoreRows([mod, ann, ben, obs], pool, audit);
  const totals = scoreTotals(rows, pool, audit);

  it("gives every actor but the moderator a row in seat order, coloured by position", () => {
    expect(rows.map((r) => [r.actor.id, r.color])).toEqual([
      ["ann", scoreboardPalette[0]],
      ["ben", scoreboardPalette[1]],
      ["obs", scoreboardPalette[2]],
    ]);
  });

  it("counts tokens by exact id and flags per actor", () => {
    expect(rows.map((r) => [r.tokens, r.flags])).toEqual([
      [2000, 1],
      [1000, 2],
      [0, 0],
    ]);
  });

  it("takes the last CBRP and vote records", () => {
    expect(rows.map((r) => [r.cbrpScore, r.cbrpBias, r.consensusConfidence])).toEqual([
      [0.8, false, 0.9],
      [undefined, false, undefined],
      [undefined, false, 0],
    ]);
  });

  it("totals the pool and the audit log", () => {
    expect(totals).toEqual({
      contributions: 6,
      veskFlags: 2,
      mpgFlags: 2,
      injections: 1,
      tokens: 7 + 500 + 1500 + 500 + 300 + 1000 + 40,
      consensus: { mean: 0.45, count: 2 },
      // Ann 2000 tokens of claude-sonnet-4-6, Ben 1000 of gemini-2.0-flash; the moderator costs nothing.
      cost: 2 * 0.006 + 1 * 0.0005,
    });
  });

  it("has no consensus without a confidence", () => {
    expect(scoreTotals(scoreRows([ann], [], []), [], []).consensus).toBeUndefined();
  });

  it("reads malformed pools and logs without failing", () => {
    const odd = [null, { type: "contribution", actorId: "ann", tokenCount: { total: "9" } }] as unknown as PoolEntry[];
    const oddAudit = [null, { event: "vesk_fail", actorId: 5 }] as unknown as AuditRecord[];
    const r = scoreRows([ann], odd, oddAudit);
    expect(r[0].tokens).toBe(0);
    expect(scoreTotals(r, odd, oddAudit)).toMatchObject({ contributions: 1, tokens: 0, veskFlags: 1 });
  });

  it.each(["some-unlisted-model", "__proto__"])("prices %s by the default, by own entries only", (model) => {
    const r = scoreRows([actor("p", "P", "deliberator", model)], [entry("contribution", "p", 1000)], []);
    expect(scoreTotals(r, [], []).cost).toBe(0.005);
  });
});
