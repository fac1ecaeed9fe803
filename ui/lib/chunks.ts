// Long lists render in fixed runs, each a memoised block: a refresh that adds
// one item to a long list then re-renders and lays out only the last run.
export const RUN_LENGTH = 50;

export interface Run<T> {
  start: number;
  items: T[];
}

export function runsOf<T>(items: readonly T[], size: number = RUN_LENGTH): Run<T>[] {
  const runs: Run<T>[] = [];
  for (let start = 0; start < items.length; start += size)
    runs.push({ start, items: items.slice(start, start + size) });
  return runs;
}

/** Whether two runs show the same items, by `same` item for item. */
export function sameRun<T>(a: readonly T[], b: readonly T[], same: (x: T, y: T) => boolean): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!same(a[i], b[i])) return false;
  return true;
}
