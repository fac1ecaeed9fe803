import { ownValue } from "../../lib/own";
import type { GateDisplay } from "../../lib/records";
import { percent } from "./percent";

export const signalColors: ReadonlyMap<string, string> = new Map([
  ["converging", "#33B53F"],
  ["stagnating", "#E6C75D"],
  ["diverging", "#E74C3C"],
  ["oscillating", "#F39C12"],
  ["unknown", "#888"],
]);

export interface GatePill {
  text: string;
  /** gate-met, gate-unmet, gate-partial, or none for the agreement pill. */
  state?: string;
  title: string;
  background?: string;
}

const met = (yes: boolean) => (yes ? "gate-met" : "gate-unmet");

// The gate as the service sent it: booleans count only when true, numbers only when numbers.
export function gatePills(gate: GateDisplay): GatePill[] {
  const flag = (key: string) => ownValue(gate, key) === true;
  const number = (key: string) => {
    const v = ownValue(gate, key);
    return typeof v === "number" && Number.isFinite(v) ? v : undefined;
  };
  const text = (key: string) => {
    const v = ownValue(gate, key);
    return typeof v === "string" ? v : "";
  };

  const confidence = number("aggregateConfidence");
  const agreement = percent(number("convergenceScore") ?? 0);
  const outcome = text("projectedOutcome");
  const signal = text("convergenceSignal");
  return [
    {
      text: "CONS",
      state: met(flag("allActorsSignaled")),
      title: `Consensus: ${flag("allActorsSignaled") ? "unanimous" : "pending"}`,
    },
    {
      text: "ELIG",
      state: met(flag("allSignalsEligible")),
      title: `Eligibility: ${flag("allSignalsEligible") ? "all eligible" : "pending"}`,
    },
    {
      text: "CONF",
      state: flag("confidenceAboveThreshold")
        ? "gate-met"
        : flag("confidenceAboveFloor")
          ? "gate-partial"
          : "gate-unmet",
      title: `Confidence: ${confidence === undefined ? "n/a" : `${percent(confidence)}%`}`,
    },
    { text: `AGR:${agreement}`, title: `Agreement: ${agreement}%`, background: signalColors.get(signal) },
    {
      text: outcome,
      state: outcome === "MET" ? "gate-met" : outcome === "BEST_AVAILABLE" ? "gate-partial" : "gate-unmet",
      title: `Projected outcome: ${outcome}`,
    },
  ];
}
