// The scoreboard's rows and totals, computed from the pool and the audit log as
// the service sent them. Actors are matched by exact id here (unlike the
// transcript, which also matches names).
import type { AuditRecord, PoolEntry } from "../../lib/records";
import type { Actor } from "../../lib/session-config";
import { countType, entryTokens, totalTokens } from "./scoreboard";

export const scoreboardPalette = [
  "#00C896",
  "#F5A623",
  "#E53E3E",
  "#4299E1",
  "#9F7AEA",
  "#ED64A6",
  "#38B2AC",
  "#DD6B20",
] as const;

export const modelCostPer1k: ReadonlyMap<string, number> = new Map([
  ["claude-opus-4-6", 0.025],
  ["claude-sonnet-4-6", 0.006],
  ["gpt-4o", 0.005],
  ["gpt-4o-mini", 0.0003],
  ["gemini-2.0-flash", 0.0005],
]);
const DEFAULT_COST_PER_1K = 0.005;

export interface ScoreRow {
  actor: Actor;
  tokens: number;
  flags: number;
  color: string;
  cbrpScore?: number;
  cbrpBias: boolean;
  consensusConfidence?: number;
}

export interface ScoreTotals {
  contributions: number;
  veskFlags: number;
  mpgFlags: number;
  injections: number;
  tokens: number;
  /** Mean consensus confidence over the rows that have one, with that count. */
  consensus?: { mean: number; count: number };
  cost: number;
}

/** Colour of a confidence or CBRP score by its thresholds. */
export function scoreColor(value: number): string {
  return value >= 0.75 ? "#00C896" : value >= 0.5 ? "#F5A623" : "#E53E3E";
}

const isText = (value: unknown): value is string => typeof value === "string";

// The decimal after the first occurrence of `marker` (blanks between them only
// where `blanks` allows); none when what follows is no number.
function numberAfter(detail: string, marker: RegExp, blanks: boolean): number | undefined {
  const at = marker.exec(detail);
  if (!at) return undefined;
  const digits = (blanks ? /^\s*([\d.]+)/ : /^([\d.]+)/).exec(detail.slice(at.index + at[0].length));
  if (!digits) return undefined;
  const value = Number(digits[1]);
  return Number.isFinite(value) ? value : undefined;
}

export function readCbrp(detail: string): { score?: number; bias: boolean } {
  return { score: numberAfter(detail, /score=/, false), bias: detail.includes("bias=true") };
}

export function readVoteConfidence(detail: string): number | undefined {
  return numberAfter(detail, /confidence:/i, true);
}

export function scoreRows(
  actors: readonly Actor[],
  pool: readonly PoolEntry[],
  audit: readonly AuditRecord[],
): ScoreRow[] {
  const tokens = new Map<string, number>();
  for (const e of pool) {
    if (e?.type === "contribution" && isText(e.actorId))
      tokens.set(e.actorId, (tokens.get(e.actorId) ?? 0) + entryTokens(e));
  }
  const flags = new Map<string, number>();
  const cbrp = new Map<string, string>();
  const votes = new Map<string, string>();
  for (const r of audit) {
    if (!r || !isText(r.actorId)) continue;
    if (r.event === "vesk_fail" || r.event === "mpg_flag") flags.set(r.actorId, (flags.get(r.actorId) ?? 0) + 1);
    else if (r.event === "convergence_update" && isText(r.detail) && r.detail.startsWith("CBRP:"))
      cbrp.set(r.actorId, r.detail);
    else if (r.event === "consensus_vote" && isText(r.detail)) votes.set(r.actorId, r.detail);
  }

  return actors
    .filter((a) => a.role !== "moderator")
    .map((actor, i) => {
      const cbrpDetail = cbrp.get(actor.id);
      const vote = votes.get(actor.id);
      const score = cbrpDetail === undefined ? { bias: false } : readCbrp(cbrpDetail);
      return {
        actor,
        tokens: tokens.get(actor.id) ?? 0,
        flags: flags.get(actor.id) ?? 0,
        color: scoreboardPalette[i % scoreboardPalette.length],
        cbrpScore: score.score,
        cbrpBias: score.bias,
        consensusConfidence: vote === undefined ? undefined : readVoteConfidence(vote),
      };
    });
}

export function scoreTotals(
  rows: readonly ScoreRow[],
  pool: readonly PoolEntry[],
  audit: readonly AuditRecord[],
): ScoreTotals {
  let veskFlags = 0;
  let mpgFlags = 0;
  for (const r of audit) {
    if (r?.event === "vesk_fail") veskFlags++;
    else if (r?.event === "mpg_flag") mpgFlags++;
  }
  const confidences = rows.flatMap((r) => (r.consensusConfidence === undefined ? [] : [r.consensusConfidence]));
  const cost = rows.reduce(
    (sum, r) => sum + (r.tokens / 1000) * (modelCostPer1k.get(r.actor.model) ?? DEFAULT_COST_PER_1K),
    0,
  );
  return {
    contributions: countType(pool, "contribution"),
    veskFlags,
    mpgFlags,
    injections: countType(pool, "injection"),
    tokens: totalTokens(pool),
    consensus:
      confidences.length > 0
        ? { mean: confidences.reduce((a, b) => a + b, 0) / confidences.length, count: confidences.length }
        : undefined,
    cost,
  };
}
