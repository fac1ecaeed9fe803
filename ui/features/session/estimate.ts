// The cost estimate shown before a session and the running token counter.
import { ownValue } from "../../lib/own";
import type { PoolEntry } from "../../lib/records";
import type { SessionConfig } from "../../lib/session-config";
import { groupDigits } from "../../lib/numbers";

/** US dollars per 1,000 tokens. */
export const modelRatesPer1k: Readonly<Record<string, number>> = Object.freeze({
  "claude-opus-4-6": 0.025,
  "claude-sonnet-4-6": 0.006,
  "claude-sonnet-4-20250514": 0.006,
  "claude-haiku-4-5-20251001": 0.002,
  "claude-3-5-sonnet-20241022": 0.006,
  "gpt-4o": 0.005,
  "gpt-4o-mini": 0.0003,
  "gpt-4-turbo": 0.02,
  "gpt-4": 0.045,
  o3: 0.02,
  "o3-mini": 0.002,
  "o4-mini": 0.002,
  "gemini-2.5-pro": 0.005,
  "gemini-2.5-flash": 0.0005,
  "gemini-2.0-flash": 0.0005,
  "gemini-1.5-pro": 0.005,
  "gemini-1.5-flash": 0.0002,
  "mistral-large-latest": 0.006,
  "mistral-medium-latest": 0.005,
  "mistral-small-latest": 0.001,
  "llama-3.3-70b-versatile": 0.0008,
  "llama-3.1-8b-instant": 0.0001,
  "grok-3": 0.01,
  "grok-3-mini": 0.005,
  "grok-2": 0.01,
  "sonar-pro": 0.003,
  sonar: 0.001,
});

const DEFAULT_RATE = 0.005;
const DEFAULT_ROUNDS = 10;
const TOKENS_PER_ROUND = 2000;

export interface CostRow {
  label: string;
  model: string;
  cost: string;
}

export interface CostEstimate {
  summary: string;
  rows: CostRow[];
}

const dollars = (amount: number) => amount.toFixed(2);

/** Null when no actor calls a billable provider. */
export function costEstimate(config: SessionConfig): CostEstimate | null {
  const actors = (Array.isArray(config.actors) ? config.actors : []).filter(
    (a) => a && a.provider !== "human" && a.provider !== "custom",
  );
  if (actors.length === 0) return null;
  const configured = ownValue(config, "maxRounds");
  const rounds = configured === undefined ? DEFAULT_ROUNDS : Number(configured);
  const tokens = rounds * TOKENS_PER_ROUND;
  const costs = actors.map((a) => {
    const rate = ownValue(modelRatesPer1k, a.model);
    return (tokens / 1000) * (typeof rate === "number" ? rate : DEFAULT_RATE);
  });
  const total = costs.reduce((sum, c) => sum + c, 0);
  const count = actors.length;
  return {
    summary:
      `~${groupDigits(tokens * count)} tokens, est. $${dollars(total)} across ${count} actor` +
      `${count > 1 ? "s" : ""} over up to ${rounds} rounds`,
    rows: actors.map((a, i) => ({
      label: a.name === "" ? a.provider : a.name,
      model: a.model,
      cost: `~$${dollars(costs[i])}`,
    })),
  };
}

/** "Tokens: …" over the pool's counted entries, or "" while none has counts. */
export function tokenCounter(pool: readonly PoolEntry[]): string {
  let prompt = 0;
  let completion = 0;
  let total = 0;
  for (const entry of pool) {
    const count = ownValue(entry, "tokenCount");
    if (typeof count !== "object" || count === null) continue;
    prompt += numberOf(ownValue(count, "prompt"));
    completion += numberOf(ownValue(count, "completion"));
    total += numberOf(ownValue(count, "total"));
  }
  if (!(total > 0)) return "";
  return `Tokens: ${groupDigits(total)} (${groupDigits(prompt)}in / ${groupDigits(completion)}out)`;
}

const numberOf = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
