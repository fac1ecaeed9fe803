// The idle window: signed in, with a stored configuration and no session, for
// PARLEYWICK_IDLE_SECONDS (120 by default), started as a user starts it. Figure: the CPU time of the
// application with its web view's processes over that time. Baseline: a bare
// WebKitGTK window of the same size showing a copy of the same page (its DOM
// and stylesheet, without scripts). The two alternate, in fresh processes,
// and the figure is the median of the rounds. Wake-ups (voluntary context
// switches of every thread) are printed beside.
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { exited, freshEnv, launch, signIn, sleep, startStandins, waitUntil } from "../tests/e2e/harness.mjs";
import { control, startByLink, storeConfig } from "../tests/e2e/session-fixture.mjs";
import { descendants, median, threadReading } from "./proc.mjs";

const SECONDS = Number(process.env.PARLEYWICK_IDLE_SECONDS || 120);
const ROUNDS = Number(process.env.PARLEYWICK_BENCH_ROUNDS || 3);
const SETTLE_MS = 5000;
const BARE = process.env.PARLEYWICK_BARE_WINDOW;
if (!BARE) throw new Error("PARLEYWICK_BARE_WINDOW names the bare window program");

async function measure(pids) {
  const reading = threadReading(pids());
  await sleep(SECONDS * 1000);
  return reading.since(pids());
}

// A copy of the signed-in window's page: its DOM and stylesheet, no scripts.
async function snapshot() {
  await control("reset", {});
  const s = await launch(freshEnv());
  try {
    await storeConfig(s);
    await signIn(s);
    await waitUntil(
      "the signed-in window",
      () => s.exec(`return !!document.querySelector(".app-layout .participant-panel");`),
      20000,
    );
    return await s.exec(`
      const css = [...document.styleSheets]
        .map((sheet) => [...sheet.cssRules].map((rule) => rule.cssText).join("\\n"))
        .join("\\n");
      const copy = document.documentElement.cloneNode(true);
      for (const e of copy.querySelectorAll("script, link")) e.remove();
      const style = document.createElement("style");
      style.textContent = css;
      copy.querySelector("head").append(style);
      return { html: "<!DOCTYPE html>" + copy.outerHTML, width: window.outerWidth, height: window.outerHeight };`);
  } finally {
    await s.close();
  }
}

// The signed-in window with nothing to do, started as a user starts it (no
// WebDriver): signed in by a sign-in link, with a stored configuration.
async function app() {
  const proc = await startByLink("link-idle");
  try {
    // Signed in once the window has asked for its session list with the token.
    await waitUntil(
      "the signed-in window",
      async () => (await control("requests")).requests.some((r) => r.path === "/api/session/list"),
      30000,
    );
    await sleep(SETTLE_MS);
    // Processes are read afresh at both ends: the web view may start a helper late.
    const pids = () => [proc.pid, ...descendants(proc.pid).map((p) => p.pid)];
    return await measure(pids);
  } finally {
    proc.kill("SIGTERM");
    await exited(proc);
  }
}

async function bare(page) {
  const proc = spawn(BARE, [page.uri, String(page.width), String(page.height)], { stdio: "ignore" });
  try {
    await sleep(SETTLE_MS);
    return await measure(() => [proc.pid, ...descendants(proc.pid).map((p) => p.pid)]);
  } finally {
    proc.kill("SIGTERM");
    await exited(proc);
  }
}

const standins = await startStandins();
if (!standins) throw new Error("the stand-ins are not built");
try {
  const copy = await snapshot();
  const file = path.join(mkdtempSync(path.join(os.tmpdir(), "pw-idle-")), "page.html");
  writeFileSync(file, copy.html);
  const page = { uri: `file://${file}`, width: copy.width, height: copy.height };
  const ours = [];
  const base = [];
  for (let r = 0; r < ROUNDS; r++) {
    ours.push(await app());
    base.push(await bare(page));
    const [a, b] = [ours.at(-1), base.at(-1)];
    console.error(`... round ${r + 1} of ${ROUNDS}: ${a.cpu.toFixed(1)} ms against ${b.cpu.toFixed(1)} ms`);
  }
  const cpu = (xs) => median(xs.map((x) => x.cpu));
  const wakes = (xs) => median(xs.map((x) => x.wakes));
  console.log(
    `signed-in window, no session, ${SECONDS} s: CPU ${cpu(ours).toFixed(1)} ms, ${wakes(ours)} wake-ups (median of ${ROUNDS})`,
  );
  console.log(`baseline bare WebKitGTK window, same page: CPU ${cpu(base).toFixed(1)} ms, ${wakes(base)} wake-ups`);
  console.log(
    `ratio to baseline: CPU ${(cpu(ours) / cpu(base)).toFixed(2)}x (goal: within 1.2x), wake-ups ${(wakes(ours) / wakes(base)).toFixed(2)}x`,
  );
} finally {
  await standins.stop();
}
