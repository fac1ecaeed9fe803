import { describe, expect, it } from "vitest";
import { readClientState, type GateDisplay } from "../../lib/records";
import { gatePills } from "./gate";
import { percent } from "./percent";

const gate = (extra: Partial<GateDisplay> = {}): GateDisplay => ({
  allActorsSignaled: false,
  allSignalsEligible: false,
  confidenceAboveThreshold: false,
  confidenceAboveFloor: false,
  aggregateConfidence: null,
  convergenceSignal: "unknown",
  convergenceScore: 0,
  projectedOutcome: "NOT_MET",
  ...extra,
});

const pill = (g: GateDisplay, i: number) => gatePills(g)[i];

describe("gate pills", () => {
  it.each([
    [{}, "gate-unmet", "Consensus: pending"],
    [{ allActorsSignaled: true }, "gate-met", "Consensus: unanimous"],
  ])("CONS %j", (extra, state, title) => {
    expect(pill(gate(extra), 0)).toEqual({ text: "CONS", state, title });
  });

  it.each([
    [{}, "gate-unmet", "Eligibility: pending"],
    [{ allSignalsEligible: true }, "gate-met", "Eligibility: all eligible"],
  ])("ELIG %j", (extra, state, title) => {
    expect(pill(gate(extra), 1)).toEqual({ text: "ELIG", state, title });
  });

  it.each([
    [{ aggregateConfidence: null }, "gate-unmet", "Confidence: n/a"],
    [{ aggregateConfidence: 0.5, confidenceAboveFloor: true }, "gate-partial", "Confidence: 50%"],
    [
      { aggregateConfidence: 0.9, confidenceAboveThreshold: true, confidenceAboveFloor: true },
      "gate-met",
      "Confidence: 90%",
    ],
    [{ aggregateConfidence: 0 }, "gate-unmet", "Confidence: 0%"],
  ])("CONF %j", (extra, state, title) => {
    expect(pill(gate(extra as Partial<GateDisplay>), 2)).toEqual({ text: "CONF", state, title });
  });

  it.each([
    [0.735, "converging", "AGR:74", "Agreement: 74%", "#33B53F"],
    [0.2, "diverging", "AGR:20", "Agreement: 20%", "#E74C3C"],
    [1, "stagnating", "AGR:100", "Agreement: 100%", "#E6C75D"],
    [0.5, "oscillating", "AGR:50", "Agreement: 50%", "#F39C12"],
    [0.5, "unknown", "AGR:50", "Agreement: 50%", "#888"],
    [0.5, "sideways", "AGR:50", "Agreement: 50%", undefined],
    [0.5, "__proto__", "AGR:50", "Agreement: 50%", undefined],
  ])("AGR %s %s", (score, signal, text, title, background) => {
    expect(pill(gate({ convergenceScore: score, convergenceSignal: signal }), 3)).toEqual({ text, title, background });
  });

  it("AGR without a signal from the service has no background", () => {
    const read = readClientState({ gateDisplay: { convergenceScore: 0.5 } }).gateDisplay;
    expect(read && pill(read, 3)).toEqual({ text: "AGR:50", title: "Agreement: 50%", background: undefined });
  });

  it.each([
    ["MET", "gate-met"],
    ["BEST_AVAILABLE", "gate-partial"],
    ["NOT_MET", "gate-unmet"],
    ["", "gate-unmet"],
  ])("outcome %s", (outcome, state) => {
    expect(pill(gate({ projectedOutcome: outcome }), 4)).toEqual({
      text: outcome,
      state,
      title: `Projected outcome: ${outcome}`,
    });
  });

  it("reads a gate with missing or mistyped keys as unmet and empty", () => {
    const odd = { allActorsSignaled: "yes", convergenceScore: "0.9" } as unknown as GateDisplay;
    expect(gatePills(odd).map((p) => [p.text, p.state])).toEqual([
      ["CONS", "gate-unmet"],
      ["ELIG", "gate-unmet"],
      ["CONF", "gate-unmet"],
      ["AGR:0", undefined],
      ["", "gate-unmet"],
    ]);
  });

  it.each([
    [0.145, 15],
    [0.285, 29],
    [0.004, 0],
    [0.005, 1],
    [0.735, 74],
  ])("percent of %s rounds halves up to %i", (value, expected) => expect(percent(value)).toBe(expected));
});
