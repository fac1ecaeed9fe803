// Transcript refresh cost in the real window as the pool grows to 1,000
// entries, one state refresh at a time. Each refresh is a human contribution
// submitted in the window, after which the window reads the session state,
// which the stand-ins answer with a pool one entry longer than before (and an
// audit log two records longer). The time runs from the Submit click to the
// second animation frame after the new entry is in the transcript. Baseline:
// the refresh that adds entry 10. The page clock has 1 ms resolution, so each
// point is the median of the nine refreshes that end at it.
import { freshEnv, launch, signIn, startStandins, waitUntil } from "../tests/e2e/harness.mjs";
import { control, deliberation, sessionConfig, storeConfig } from "../tests/e2e/session-fixture.mjs";

const N = 1000;
const WINDOW = 9;
const speakers = ["alice", "bob", "hana"];

// A pool of the service's kinds, mostly contributions, with the footers' fields.
function entry(i, start) {
  const timestamp = new Date(start + i * 7000).toISOString();
  const id = `entry-${i}`;
  if (i === 0)
    return {
      id,
      type: "session_event",
      actorId: "system",
      content: "Session started.",
      timestamp,
    };
  if (i % 25 === 0)
    return {
      id,
      type: "round_evaluation",
      actorId: "mod",
      content: `Round ${i / 25} synthesis.`,
      timestamp,
    };
  if (i % 10 === 0)
    return {
      id,
      type: "session_event",
      actorId: "system",
      content: `Round ${i / 10} complete.`,
      timestamp,
    };
  const actorId = speakers[i % speakers.length];
  return {
    id,
    type: "contribution",
    actorId,
    content: `Contribution ${i}: ` + "We weigh the time zones against each participant's working hours. ".repeat(4),
    timestamp,
    veskResult: { certificate: i % 7 === 0 ? "CIP_STAG" : "FIXED_POINT" },
    durationMs: 800 + (i % 13) * 97,
    tokenCount: { prompt: 900 + i, completion: 250, total: 1150 + i },
    ...(i % 17 === 0 ? { retryIndex: 1 } : {}),
  };
}

const audit = (i, start) => [
  {
    timestamp: new Date(start + i * 7000).toISOString(),
    event: "contribution_submitted",
    detail: `Entry ${i}`,
    actorId: speakers[i % 3],
  },
  {
    timestamp: new Date(start + i * 7000 + 1).toISOString(),
    event: "convergence_update",
    detail: `CBRP: score=0.${i % 10}0`,
    actorId: speakers[i % 3],
  },
];

const SHOWN = new Set(["contribution", "session_event"]);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const standins = await startStandins();
if (!standins) throw new Error("the stand-ins are not built");
const s = await launch(freshEnv());
try {
  await control("reset", {});
  const { sessionId } = await deliberation("POST", "/api/session/create", {
    config: sessionConfig,
    apiKeys: {},
    userId: "desktop-user",
  });
  const template = await deliberation("GET", `/api/session/${sessionId}/state`);
  await storeConfig(s);
  await signIn(s);
  await waitUntil(
    "the resumed session",
    () => s.exec(`return !!document.querySelector(".human-input-textarea");`),
    20000,
  );

  const start = Date.now();
  const pool = Array.from({ length: N }, (_, i) => entry(i, start));
  const log = pool.flatMap((_, i) => audit(i, start));
  const costs = [];
  let shown = 0;
  for (let n = 1; n <= N; n++) {
    if (SHOWN.has(pool[n - 1].type)) shown++;
    const state = {
      ...template,
      pool: pool.slice(0, n),
      auditLog: log.slice(0, 2 * n),
    };
    state.summary = { ...template.summary, pool: state.pool };
    await control("script", {
      path: `/api/session/${sessionId}/state`,
      method: "GET",
      json: state,
      times: 1,
    });
    const { ms } = await s.exec(
      `const [expected, n] = arguments;
         const box = document.querySelector(".human-input-textarea");
         Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, "a word");
         box.dispatchEvent(new Event("input", { bubbles: true }));
         const submit = [...document.querySelectorAll(".human-input-actions button")].find((b) => b.textContent === "Submit");
         while (submit.disabled) await new Promise((r) => requestAnimationFrame(r));
         const log = document.querySelector('[role="log"][aria-label="Transcript"]');
         const records = document.querySelector(".audit-log-count");
         // A hidden entry changes no bubble, but every refresh brings two audit records.
         const applied = () => log.querySelectorAll(".chat-bubble, .chat-bubble-system").length === expected && records.textContent === String(2 * n);
         const t0 = performance.now();
         submit.click();
         await new Promise((resolve, reject) => {
           const watch = new MutationObserver(() => {
             if (applied()) { watch.disconnect(); resolve(); }
           });
           watch.observe(document.querySelector(".app-main"), { childList: true, subtree: true, characterData: true });
           setTimeout(() => { watch.disconnect(); reject(new Error("refresh " + n + " not shown")); }, 15000);
         });
         await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
         return { ms: performance.now() - t0 };`,
      shown,
      n,
    );
    costs.push(ms);
    if (n % 100 === 0) console.error(`... ${n} entries`);
  }

  const at = (n) => median(costs.slice(n - WINDOW, n));
  const base = at(10);
  const long = at(N);
  const f = (x) => x.toFixed(1);
  console.log(
    `refresh adding entry 10:    median ${f(base)} ms (entries ${10 - WINDOW + 1}-10), single ${f(costs[9])} ms`,
  );
  console.log(
    `refresh adding entry ${N}:  median ${f(long)} ms (entries ${N - WINDOW + 1}-${N}), single ${f(costs[N - 1])} ms`,
  );
  console.log(`ratio to baseline (entry 10): ${(long / base).toFixed(2)}x (goal: under 2x)`);
} finally {
  await s.close();
  await standins.stop();
}
