// The run command (scripts/run.sh) from its start to a visible window, against
// the same window started directly (the stand-ins and the program, no script),
// alternating, median of the rounds. Needs a display (scripts/with-desktop.sh)
// and port 47800 free. The first round of a fresh checkout is its first launch.
// Beside them, the GL renderer probe that a launch runs where a render node
// opens: alone, and in direct launches over an emulated render node (a private
// mount namespace, root only) to the page's process, with the probe against the
// same launch without it. Two probes: the real one, which quits there without
// loading a GL driver, and one that must load one first (the real probe in a
// namespace of its own whose /dev/dri is empty, so that Mesa loads llvmpipe),
// as wherever a render node has a kernel driver.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { descendants } from "./proc.mjs";

const root = path.resolve(import.meta.dirname, "..");
const rounds = Number(process.argv[2] ?? 5);
const app = path.join(root, "build/local/src/parleywick");
const standins = path.join(root, "build/local/standins/parleywick-standins");
const probe = path.join(root, "build/local/src/parleywick-gl-probe");
const emulatedNode = path.join(root, "tests/e2e/emulated-render-node.sh");
const mayEmulate =
  process.getuid?.() === 0 &&
  (() => {
    try {
      execFileSync("unshare", ["-m", "true"], { stdio: "ignore" });
      return true;
    } catch {
      return false;
    }
  })();
const overNode = (command, args) =>
  mayEmulate ? ["unshare", ["-m", emulatedNode, command, ...args]] : [command, args];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const visibleWindow = () => {
  try {
    return execFileSync(
      "xdotool",
      ["search", "--onlyvisible", "--name", "^Parleywick$"],
      // A query that hangs on a busy display is asked again.
      { encoding: "utf8", timeout: 5000 },
    )
      .trim()
      .split("\n")[0];
  } catch {
    return "";
  }
};

// Milliseconds from the spawn to a visible window; then the window's program ends and so does the command.
async function timeToWindow(command, args, env = process.env) {
  const start = performance.now();
  const proc = spawn(command, args, {
    env,
    stdio: ["ignore", "ignore", "inherit"],
  });
  const ended = new Promise((resolve) => proc.once("exit", resolve));
  let id = "";
  while (!(id = visibleWindow())) {
    if (proc.exitCode !== null) throw new Error(`${command} ended before a window showed`);
    if (performance.now() - start > 1800_000) throw new Error(`${command}: no window within 30 minutes`);
    await sleep(20);
  }
  const ms = performance.now() - start;
  const pid = execFileSync("xdotool", ["getwindowpid", id], {
    encoding: "utf8",
  }).trim();
  process.kill(Number(pid), "SIGTERM");
  await ended;
  return ms;
}

// Milliseconds from the spawn to the page's process; then the window's program ends and so does the command.
async function timeToPage(command, args, env) {
  const start = performance.now();
  const proc = spawn(command, args, {
    env,
    stdio: ["ignore", "ignore", "inherit"],
  });
  const ended = new Promise((resolve) => proc.once("exit", resolve));
  let page;
  while (!(page = descendants(proc.pid).find((p) => p.comm.startsWith("WebKitWebProces")))) {
    if (proc.exitCode !== null) throw new Error(`${command} ended before its page's process started`);
    if (performance.now() - start > 600_000) throw new Error(`${command}: no page's process within 10 minutes`);
    await sleep(2);
  }
  const ms = performance.now() - start;
  // The window shows before it ends, so that each launch is the whole of one.
  while (!visibleWindow()) await sleep(20);
  const app = descendants(proc.pid).find((p) => p.comm === "parleywick");
  process.kill(app.pid, "SIGTERM");
  await ended;
  return ms;
}

const direct = ["-c", `"$0" --port 47800 & s=$!; "$1"; kill $s; wait $s`, standins, app];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const runs = [];
const baseline = [];
const withProbe = [];
const withoutProbe = [];
// Mesa told to render in software decides without the probe: the same namespace, the probe left out.
const probeLeftOut = { ...process.env, LIBGL_ALWAYS_SOFTWARE: "1" };
// The probe that loads a driver, named to the test build in place of the real one.
const loadingProbe = path.join(mkdtempSync(path.join(os.tmpdir(), "pw-bench-probe-")), "parleywick-gl-probe");
writeFileSync(
  loadingProbe,
  `#!/bin/sh\nexec unshare -m sh -c 'mount -t tmpfs tmpfs /dev/dri && exec "$0"' '${probe}'\n`,
);
chmodSync(loadingProbe, 0o755);
const driverLoaded = { ...process.env, PARLEYWICK_GL_PROBE: loadingProbe };
const pageWithProbe = [];
const pageWithLoadingProbe = [];
const pageWithoutProbe = [];
for (let i = 0; i < rounds; i++) {
  runs.push(await timeToWindow(path.join(root, "scripts/run.sh"), []));
  baseline.push(await timeToWindow("bash", direct));
  if (mayEmulate) {
    withProbe.push(await timeToWindow(...overNode("bash", direct)));
    withoutProbe.push(await timeToWindow(...overNode("bash", direct), probeLeftOut));
    pageWithProbe.push(await timeToPage(...overNode("bash", direct), process.env));
    pageWithLoadingProbe.push(await timeToPage(...overNode("bash", direct), driverLoaded));
    pageWithoutProbe.push(await timeToPage(...overNode("bash", direct), probeLeftOut));
  }
}
// A probe's own time, in the namespace where it runs, apart from making that namespace.
const probeTimes = (program) =>
  execFileSync(
    ...overNode("bash", [
      "-c",
      'for i in $(seq "$1"); do s=$(date +%s%N); "$0" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000)); done',
      program,
      String(2 * rounds + 1),
    ]),
    { encoding: "utf8" },
  )
    .trim()
    .split("\n")
    .map((us) => Number(us) / 1000);
const probeRuns = probeTimes(probe);
const loadingProbeRuns = mayEmulate ? probeTimes(loadingProbe) : [];
const fmt = (xs) => xs.map((x) => (x / 1000).toFixed(2)).join(", ");
console.log(`run command to a visible window: ${fmt(runs)} s`);
console.log(`baseline, stand-ins and window started directly: ${fmt(baseline)} s`);
console.log(
  `median ${(median(runs) / 1000).toFixed(2)} s against ${(median(baseline) / 1000).toFixed(2)} s, ` +
    `ratio ${(median(runs) / median(baseline)).toFixed(2)} (goal: within 10 s)`,
);
console.log(
  `GL renderer probe alone (${mayEmulate ? "over an emulated render node" : "no render node to emulate here"}): ` +
    `${probeRuns.map((x) => x.toFixed(0)).join(", ")} ms; median ${median(probeRuns).toFixed(0)} ms, ` +
    `${(median(probeRuns) / median(runs)).toFixed(3)} of the run command's later launch`,
);
if (mayEmulate)
  console.log(
    `window started directly over an emulated render node, the probe running: ${fmt(withProbe)} s; ` +
      `the same without the probe (LIBGL_ALWAYS_SOFTWARE=1): ${fmt(withoutProbe)} s; ` +
      `median ${(median(withProbe) / 1000).toFixed(2)} s against ${(median(withoutProbe) / 1000).toFixed(2)} s, ` +
      `ratio ${(median(withProbe) / median(withoutProbe)).toFixed(2)}`,
  );
if (mayEmulate) {
  console.log(
    `a probe that loads a GL driver first (llvmpipe) alone: ${loadingProbeRuns.map((x) => x.toFixed(0)).join(", ")} ms; ` +
      `median ${median(loadingProbeRuns).toFixed(0)} ms`,
  );
  const ms = (xs) => xs.map((x) => x.toFixed(0)).join(", ");
  console.log(
    `launch to the page's process over an emulated render node: the real probe ${ms(pageWithProbe)} ms; ` +
      `a probe that loads a driver ${ms(pageWithLoadingProbe)} ms; no probe (LIBGL_ALWAYS_SOFTWARE=1) ${ms(pageWithoutProbe)} ms`,
  );
  console.log(
    `median ${median(pageWithLoadingProbe).toFixed(0)} ms (loading probe) and ${median(pageWithProbe).toFixed(0)} ms ` +
      `(real probe) against ${median(pageWithoutProbe).toFixed(0)} ms without: ratios ` +
      `${(median(pageWithLoadingProbe) / median(pageWithoutProbe)).toFixed(3)} (goal: within 1.04) and ` +
      `${(median(pageWithProbe) / median(pageWithoutProbe)).toFixed(3)}`,
  );
}
