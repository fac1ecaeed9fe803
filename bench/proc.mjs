// What the kernel says of the window's processes: the application started by
// the WebDriver driver, and the web and network processes it starts.
import { readFileSync, readdirSync } from "node:fs";

const read = (file) => {
  try {
    return readFileSync(file, "utf8");
  } catch {
    return null;
  }
};

// Fields of /proc/<pid>/stat after the command name, which may hold blanks.
function stat(pid) {
  const text = read(`/proc/${pid}/stat`);
  if (!text) return null;
  const close = text.lastIndexOf(")");
  const comm = text.slice(text.indexOf("(") + 1, close);
  const rest = text.slice(close + 2).split(" ");
  return { comm, ppid: Number(rest[1]), utime: Number(rest[11]), stime: Number(rest[12]) };
}

// The children of every thread of `pid`, where the kernel lists them (null where it does not).
function childrenOf(pid) {
  let tasks;
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return [];
  }
  const pids = [];
  for (const task of tasks) {
    const text = read(`/proc/${pid}/task/${task}/children`);
    if (text === null) return null;
    for (const child of text.split(" ")) if (child) pids.push(Number(child));
  }
  return pids;
}

/** Every process below `root`, with its command name. Walks the kernel's lists of children where it has
 * them, which costs little enough to ask often; otherwise reads every process's parent. */
export function descendants(root) {
  let children;
  if (childrenOf(root) !== null) {
    children = (pid) =>
      (childrenOf(pid) ?? []).flatMap((child) => {
        const comm = read(`/proc/${child}/comm`);
        return comm === null ? [] : [{ pid: child, comm: comm.trim() }];
      });
  } else {
    const byParent = new Map();
    for (const name of readdirSync("/proc")) {
      if (!/^\d+$/.test(name)) continue;
      const s = stat(name);
      if (!s) continue;
      if (!byParent.has(s.ppid)) byParent.set(s.ppid, []);
      byParent.get(s.ppid).push({ pid: Number(name), comm: s.comm });
    }
    children = (pid) => byParent.get(pid) ?? [];
  }
  const out = [];
  const walk = (pid) => {
    for (const c of children(pid)) {
      out.push(c);
      walk(c.pid);
    }
  };
  walk(root);
  return out;
}

/** The window's processes under a WebDriver driver: the application and the web view's helpers. */
export function windowProcesses(driverPid, app = "parleywick") {
  return descendants(driverPid).filter((p) => p.comm === app || p.comm.startsWith("WebKit"));
}

export const webProcess = (driverPid) =>
  descendants(driverPid).find((p) => p.comm.startsWith("WebKitWebProces"))?.pid ?? null;

const TICKS_PER_SECOND = 100;

/** CPU time used so far, user and system, in milliseconds, summed over the processes. */
export function cpuMs(pids) {
  let ticks = 0;
  for (const pid of pids) {
    const s = stat(pid);
    if (s) ticks += s.utime + s.stime;
  }
  return (ticks * 1000) / TICKS_PER_SECOND;
}

// Per thread, so that a thread that ends between two readings takes nothing
// away: run time in nanoseconds and voluntary context switches (wake-ups).
function threads(pids) {
  const out = new Map();
  for (const pid of pids) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const t of tasks) {
      const run = Number((read(`/proc/${pid}/task/${t}/schedstat`) ?? "0").split(" ")[0]);
      const wakes = Number(
        /voluntary_ctxt_switches:\s+(\d+)/.exec(read(`/proc/${pid}/task/${t}/status`) ?? "")?.[1] ?? 0,
      );
      out.set(t, { run, wakes });
    }
  }
  return out;
}

/** A reading of the processes' threads; `since` gives CPU ms and wake-ups from it to now. */
export function threadReading(pids) {
  const before = threads(pids);
  return {
    since(nowPids) {
      let run = 0;
      let wakes = 0;
      for (const [t, now] of threads(nowPids)) {
        const then = before.get(t) ?? { run: 0, wakes: 0 };
        run += now.run - then.run;
        wakes += now.wakes - then.wakes;
      }
      return { cpu: run / 1e6, wakes };
    },
  };
}

/** Run time of a process's main thread in milliseconds: for a web process, its page's own work. */
export const mainThreadMs = (pid) => Number((read(`/proc/${pid}/task/${pid}/schedstat`) ?? "0").split(" ")[0]) / 1e6;

/** Resident memory in kilobytes: the proportional share (Pss) and the whole (Rss). */
export function memoryKb(pid) {
  const text = read(`/proc/${pid}/smaps_rollup`) ?? "";
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? NaN);
  return { pss: field("Pss"), rss: field("Rss") };
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
