// Page-to-native command round trip: 1000 sequential invokes of a command
// through the bridge and the dispatcher, against a bare echo handler on the
// same web view in the same run. Times are taken natively, as the intervals
// between consecutive arrivals of the messages. The two run in alternating
// blocks so that warm-up and machine noise fall on both alike.
import { mkdtempSync, readFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { freshEnv, launch } from "../tests/e2e/harness.mjs";

const N = 1000;
const out = path.join(mkdtempSync(path.join(os.tmpdir(), "pw-bench-")), "arrivals.txt");
const { env, home } = freshEnv();
env.PARLEYWICK_BENCH_OUT = out;
const s = await launch({ env, home });
try {
  await s.exec(
    `const n = arguments[0];
     for (let i = 0; i < 50; i++) { await window.__shell.invoke("auth_status"); await window.webkit.messageHandlers.echo.postMessage("x"); }
     for (let block = 0; block < n / 100; block++) {
       for (let i = 0; i <= 100; i++) await window.__shell.invoke("auth_status");
       for (let i = 0; i <= 100; i++) await window.webkit.messageHandlers.echo.postMessage("x");
     }
     await window.webkit.messageHandlers.echo.postMessage("flush");`,
    N,
  );
} finally {
  await s.close();
}

const rows = readFileSync(out, "utf8").trim().split("\n").map((l) => l.split(" "));
// Intervals between consecutive arrivals of the same handler, warm-up excluded.
const timed = rows.slice(100).map(([h, t]) => [h, Number(t)]);
const intervals = (name) => {
  const out = [];
  for (let i = 1; i < timed.length; i++)
    if (timed[i][0] === name && timed[i - 1][0] === name) out.push((timed[i][1] - timed[i - 1][1]) / 1e6);
  return out.sort((a, b) => a - b);
};
const stats = (xs) => ({ median: xs[Math.floor(xs.length / 2)], p99: xs[Math.floor(xs.length * 0.99)] });
const cmd = stats(intervals("shell"));
const echo = stats(intervals("echo"));
const f = (x) => x.toFixed(3);
console.log(`command round trip (auth_status): median ${f(cmd.median)} ms, p99 ${f(cmd.p99)} ms`);
console.log(`baseline bare echo handler:       median ${f(echo.median)} ms, p99 ${f(echo.p99)} ms`);
console.log(`ratio to baseline: median ${(cmd.median / echo.median).toFixed(2)}x, p99 ${(cmd.p99 / echo.p99).toFixed(2)}x (goal: within 1.2x)`);
