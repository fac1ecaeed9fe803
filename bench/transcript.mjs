// Long transcripts in the real window.
//
// 1. Refresh cost as the pool grows to 1,000 entries, one state refresh at a
//    time: each refresh is a human contribution submitted in the window, after
//    which the window reads the session state, which the stand-ins answer with
//    a pool one entry longer than before (and an audit log two records longer).
//    The time runs from the Submit click to the second animation frame after
//    the new entry is in the transcript. Baseline: the refresh that adds entry
//    10. The page clock has 1 ms resolution, so each point is the median of the
//    nine refreshes that end at it.
// 2. A resumed session painted: from the sign-in to the second animation frame
//    after the newest entry and the audit count are shown, for 10,000 entries
//    and 10,000 audit records against a resumed session of 10 entries, in
//    alternating fresh windows, median of the rounds. Their difference is what
//    the entries themselves cost.
// 3. Web-process memory per entry: the web process's proportional resident
//    memory with 5,000 entries (and 10,000 audit records) resumed, less that
//    with 10 entries, per added entry; alternating fresh windows, median.
import { freshEnv, launch, sleep, startStandins, waitUntil, withTimeout } from "../tests/e2e/harness.mjs";
import {
  control,
  deliberation,
  longState,
  poolEntry,
  sessionConfig,
  storeConfig,
} from "../tests/e2e/session-fixture.mjs";
import { median, memoryKb, webProcess } from "./proc.mjs";

const N = 1000;
const WINDOW = 9;
const ROUNDS = Number(process.env.PARLEYWICK_BENCH_ROUNDS || 5);
const SHOWN = new Set(["contribution", "session_event"]);
const f = (x) => x.toFixed(1);

// Whether the transcript shows `expected` as an entry and the audit count reads `records`.
const APPLIED = `
  const shows = (expected, records) => {
    const log = document.querySelector('[role="log"][aria-label="Transcript"]');
    const count = document.querySelector(".audit-log-count");
    return !!log && count?.textContent === String(records) &&
      [...log.querySelectorAll(".chat-bubble-content, .chat-system-content")].some((e) => e.textContent === expected);
  };
  const settled = (expected, records, what) => new Promise((resolve, reject) => {
    if (shows(expected, records)) return resolve();
    const watch = new MutationObserver(() => {
      if (shows(expected, records)) { watch.disconnect(); resolve(); }
    });
    watch.observe(document.body, { childList: true, subtree: true, characterData: true });
    setTimeout(() => { watch.disconnect(); reject(new Error(what + " not shown")); }, 60000);
  }).then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));`;

const newestShown = (n, start) => {
  for (let i = n - 1; i >= 0; i--) {
    const e = poolEntry(i, start);
    if (SHOWN.has(e.type)) return e.content;
  }
  return null;
};

async function newSession() {
  await control("reset", {});
  // The last window's sign-out at its close may arrive after the reset: accept the token again.
  await control("tokens", { sessionToken: "local-desktop-token" });
  const { sessionId } = await deliberation("POST", "/api/session/create", {
    config: sessionConfig,
    apiKeys: {},
    userId: "desktop-user",
  });
  const template = await deliberation("GET", `/api/session/${sessionId}/state`);
  return { sessionId, template };
}

const answerState = (sessionId, state, times = 1) =>
  control("script", { path: `/api/session/${sessionId}/state`, method: "GET", json: state, times });

async function refreshes() {
  const { sessionId, template } = await newSession();
  const s = await launch(freshEnv());
  try {
    await storeConfig(s);
    await s.invoke("auth_sign_in", { token: "local-desktop-token" });
    await s.exec("window.dispatchEvent(new Event('kx-auth:refresh-request'));");
    await waitUntil(
      "the resumed session",
      () => s.exec(`return !!document.querySelector(".human-input-textarea");`),
      20000,
    );
    const start = Date.now();
    const full = longState(template, N, start);
    const costs = [];
    for (let n = 1; n <= N; n++) {
      const state = { ...full, pool: full.pool.slice(0, n), auditLog: full.auditLog.slice(0, 2 * n) };
      state.summary = { ...full.summary, pool: state.pool };
      await answerState(sessionId, state);
      const ms = await s.exec(
        `${APPLIED}
         const [expected, records] = arguments;
         const box = document.querySelector(".human-input-textarea");
         Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, "a word");
         box.dispatchEvent(new Event("input", { bubbles: true }));
         const submit = [...document.querySelectorAll(".human-input-actions button")].find((b) => b.textContent === "Submit");
         while (submit.disabled) await new Promise((r) => requestAnimationFrame(r));
         const t0 = performance.now();
         submit.click();
         await settled(expected, records, "refresh " + records / 2);
         return performance.now() - t0;`,
        newestShown(n, start),
        2 * n,
      );
      costs.push(ms);
      if (n % 100 === 0) console.error(`... ${n} entries`);
    }
    const at = (n) => median(costs.slice(n - WINDOW, n));
    const base = at(10);
    const long = at(N);
    console.log(
      `refresh adding entry 10:    median ${f(base)} ms (entries ${10 - WINDOW + 1}-10), single ${f(costs[9])} ms`,
    );
    console.log(
      `refresh adding entry ${N}:  median ${f(long)} ms (entries ${N - WINDOW + 1}-${N}), single ${f(costs[N - 1])} ms`,
    );
    console.log(`ratio to baseline (entry 10): ${(long / base).toFixed(2)}x (goal: within 1.2x)`);
  } finally {
    await s.close();
  }
}

// A fresh window that resumes a session of n entries and at most `records`
// audit records: the time to paint it and the web process's memory then.
async function resumed(n, records) {
  const { sessionId, template } = await newSession();
  const start = Date.now();
  const state = longState(template, n, start);
  state.auditLog = state.auditLog.slice(0, records);
  // The resume reads the state once; anything after it reads it again.
  await answerState(sessionId, state, 100);
  const s = await launch(freshEnv());
  try {
    await storeConfig(s);
    // A loaded machine may take long over a large session: give the script time.
    const SLOW_MS = 120000;
    await s.client.setTimeouts(undefined, undefined, SLOW_MS);
    const slowExec = (script, ...args) => withTimeout(s.client.executeScript(script, args), "the resume", SLOW_MS);
    const ms = await slowExec(
      `${APPLIED}
       const [expected, records] = arguments;
       const t0 = performance.now();
       await window.__shell.invoke("auth_sign_in", { token: "local-desktop-token" });
       window.dispatchEvent(new Event("kx-auth:refresh-request"));
       await settled(expected, records, "the resumed session");
       return performance.now() - t0;`,
      newestShown(n, start),
      state.auditLog.length,
    );
    // Memory once the page has settled: what it holds, not what it is building.
    await sleep(3000);
    const pid = webProcess(s.driver.pid);
    const memory = pid ? memoryKb(pid) : { pss: NaN, rss: NaN };
    return { ms, ...memory };
  } finally {
    await s.close();
  }
}

async function alternate(small, large, rounds) {
  const a = [];
  const b = [];
  for (let r = 0; r < rounds; r++) {
    a.push(await small());
    b.push(await large());
    console.error(`... round ${r + 1} of ${rounds}`);
  }
  return [a, b];
}

async function paint() {
  const [small, large] = await alternate(
    () => resumed(10, 10),
    () => resumed(10000, 10000),
    ROUNDS,
  );
  const base = median(small.map((x) => x.ms));
  const long = median(large.map((x) => x.ms));
  console.log(`resumed session of 10 entries painted:      median ${f(base)} ms of ${ROUNDS}`);
  console.log(`resumed 10,000 entries + 10,000 records:    median ${f(long)} ms of ${ROUNDS}`);
  console.log(`ratio to baseline (10 entries): ${(long / base).toFixed(2)}x`);
  // The baseline is mostly the sign-in and the layout's first frame, which no entry changes.
  console.log(`the 10,000 entries' own share: ${f(long - base)} ms (goal: within 1000 ms)`);
}

async function memory() {
  const [small, large] = await alternate(
    () => resumed(10, 20),
    () => resumed(5000, 10000),
    Math.max(3, Math.ceil(ROUNDS / 2)),
  );
  const per = (key) => (median(large.map((x) => x[key])) - median(small.map((x) => x[key]))) / 4990;
  const mb = (kb) => (kb / 1024).toFixed(0);
  console.log(
    `web process with 10 entries:    Pss ${mb(median(small.map((x) => x.pss)))} MB, Rss ${mb(median(small.map((x) => x.rss)))} MB`,
  );
  console.log(
    `web process with 5,000 entries: Pss ${mb(median(large.map((x) => x.pss)))} MB, Rss ${mb(median(large.map((x) => x.rss)))} MB`,
  );
  console.log(
    `memory per added entry: ${per("pss").toFixed(1)} KB Pss, ${per("rss").toFixed(1)} KB Rss (goal: under 20 KB)`,
  );
}

const standins = await startStandins();
if (!standins) throw new Error("the stand-ins are not built");
try {
  const only = process.env.PARLEYWICK_BENCH_ONLY;
  if (!only || only === "refresh") await refreshes();
  if (!only || only === "paint") await paint();
  if (!only || only === "memory") await memory();
} finally {
  await standins.stop();
}
