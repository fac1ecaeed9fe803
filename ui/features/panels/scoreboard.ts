// The participant panel's counters and formats; the scoreboard's own rows and
// totals, which load with it, are in scores.ts.
import type { PoolEntry } from "../../lib/records";

export const participantStatuses = ["active", "muted", "deafened"] as const;

/** mm:ss; minutes do not wrap. A negative or unreadable span shows 00:00. */
export function formatElapsed(ms: number): string {
  const s = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(s / 60))}:${pad(s % 60)}`;
}

export function formatTokenCount(count: number): string {
  return count >= 1000 ? `${(count / 1000).toFixed(1)}K` : String(count);
}

/** The tokens an entry's call used; a missing or malformed count adds nothing. */
export function entryTokens(entry: PoolEntry): number {
  const count: unknown = entry?.tokenCount;
  const total = typeof count === "object" && count !== null ? (count as { total?: unknown }).total : undefined;
  return typeof total === "number" && Number.isFinite(total) ? total : 0;
}

export function countType(pool: readonly PoolEntry[], type: string): number {
  let n = 0;
  for (const e of pool) if (e?.type === type) n++;
  return n;
}

export function totalTokens(pool: readonly PoolEntry[]): number {
  let sum = 0;
  for (const e of pool) sum += entryTokens(e);
  return sum;
}
