// A long auto run in the real window: a moderator and two actors on the
// stand-ins' providers, no turn delay, until the pool holds 3,000 entries.
// Figure: the window's own time per pool entry, the run time of the web
// process's main thread (scripts, style, layout, painting) over the last
// hundred entries. Baseline: the same over the first hundred entries of the
// same run. Beside it: all the window's CPU time (the application, the web
// view's processes with their compositing threads) and the wall time per
// entry, which also hold the stand-ins' growing work. The run fails when the
// page crashes or stops taking turns.
import { freshEnv, launch, signIn, sleep, startStandins, waitUntil } from "../tests/e2e/harness.mjs";
import { click, control, deliberation, enabled, sessionConfig, storeConfig } from "../tests/e2e/session-fixture.mjs";
import { cpuMs, mainThreadMs, webProcess, windowProcesses } from "./proc.mjs";

const TARGET = Number(process.env.PARLEYWICK_AUTO_ENTRIES || 3000);
const SPAN = 100;
const STALL_MS = 60000;

// The fixture's deliberation without its human, who would hold up every round.
const CONFIG = {
  ...sessionConfig,
  actors: sessionConfig.actors.filter((a) => a.provider !== "human"),
  turnDelayMs: 0,
  maxRounds: 100000,
};

const standins = await startStandins();
if (!standins) throw new Error("the stand-ins are not built");
await control("reset", {});
const s = await launch(freshEnv());
try {
  await storeConfig(s, CONFIG);
  for (const provider of new Set(CONFIG.actors.map((a) => a.provider)))
    await s.invoke("set_api_keys", { keysMap: { [provider]: `local-${provider}-key` } });
  await signIn(s);
  await waitUntil("Start is offered", () => enabled(s, "Start"), 20000);
  await click(s, "Start");
  await waitUntil("the session runs", () => enabled(s, "Step"), 20000);
  const list = await deliberation("GET", "/api/session/list");
  const sessionId = (list.sessions ?? list)[0].id;
  const web = webProcess(s.driver.pid);
  const pids = windowProcesses(s.driver.pid).map((p) => p.pid);
  await click(s, "Auto");

  const samples = [];
  const t0 = Date.now();
  let last = { pool: 0, at: Date.now() };
  for (;;) {
    const state = await deliberation("GET", `/api/session/${sessionId}/state`);
    const pool = state.pool.length;
    samples.push({ pool, t: Date.now() - t0, page: mainThreadMs(web), all: cpuMs(pids) });
    if (pool >= TARGET) break;
    if (state.status !== "running") throw new Error(`the session stopped at ${pool} entries: ${state.status}`);
    if (pool > last.pool) last = { pool, at: Date.now() };
    else if (Date.now() - last.at > STALL_MS) throw new Error(`no turn for ${STALL_MS / 1000} s at ${pool} entries`);
    const alive = await s.exec("return document.readyState;").catch(() => null);
    if (alive === null) throw new Error(`page crash or hang at ${pool} entries`);
    if (samples.length % 20 === 0) console.error(`... ${pool} entries`);
    await sleep(2000);
  }
  await click(s, "Pause").catch(() => {});

  // What every turn must read by the protocol, parsed in the page: the whole
  // state, at the last entries and cut to the first hundred.
  const state = await deliberation("GET", `/api/session/${sessionId}/state`);
  const cut = { ...state, pool: state.pool.slice(0, SPAN), auditLog: (state.auditLog ?? []).slice(0, SPAN * 2) };
  const parseMs = (text) =>
    s.exec(
      `const text = arguments[0];
       const times = [];
       // Ten parses a reading: the page's clock counts whole milliseconds.
       for (let i = 0; i < 9; i++) {
         const t = performance.now();
         for (let j = 0; j < 10; j++) JSON.parse(text);
         times.push((performance.now() - t) / 10);
       }
       return times.sort((a, b) => a - b)[4];`,
      text,
    );
  const [parseLast, parseFirst] = [await parseMs(JSON.stringify(state)), await parseMs(JSON.stringify(cut))];

  // The value of `key` when the pool held `n` entries, between two samples.
  const at = (n, key) => {
    const i = samples.findIndex((x) => x.pool >= n);
    const b = samples[i];
    const a = samples[Math.max(0, i - 1)];
    if (b.pool === a.pool) return b[key];
    return a[key] + ((b[key] - a[key]) * (n - a.pool)) / (b.pool - a.pool);
  };
  const per = (from, to, key) => (at(to, key) - at(from, key)) / (to - from);
  const first = [samples[0].pool, samples[0].pool + SPAN];
  const end = [TARGET - SPAN, TARGET];
  const f = (x) => x.toFixed(2);
  console.log(`auto run to ${TARGET} entries without a crash in ${(samples.at(-1).t / 1000).toFixed(0)} s`);
  for (const [name, key] of [
    ["window's own time (web main thread)", "page"],
    ["all the window's CPU", "all"],
    ["wall time", "t"],
  ]) {
    const a = per(...first, key);
    const b = per(...end, key);
    console.log(
      `${name} per entry: first ${SPAN} ${f(a)} ms, last ${SPAN} ${f(b)} ms, ratio ${f(b / a)}x` +
        (key === "page" ? " (goal: within 1.3x)" : ""),
    );
  }
  console.log(
    `one parse in the page of the state read each turn: ${f(parseFirst)} ms at ${SPAN} entries, ${f(parseLast)} ms at ${state.pool.length}`,
  );
} finally {
  await s.close();
  await standins.stop();
}
