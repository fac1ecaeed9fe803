import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import net from "node:net";
import path from "node:path";
import { test } from "node:test";
import {
  STANDINS_BASE,
  exited,
  freshEnv,
  listening,
  stopProcess,
  waitUntil,
  withTimeout,
} from "./harness.mjs";

// The README's run command as a user starts it. Its install and build steps find
// everything in place after the test command's own (stamped npm install, built targets).
const RUN = path.resolve(import.meta.dirname, "../../scripts/run.sh");

function startRun(env) {
  // Its own process group, so that a failed test leaves no window or stand-ins behind.
  const proc = spawn(RUN, [], {
    env,
    detached: true,
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  return {
    proc,
    stderr: () => stderr,
    kill: () => stopProcess(-proc.pid, "SIGKILL"),
  };
}

// A query that hangs on a busy display is asked again; a failed one answers "".
const xdotool = (...args) => {
  try {
    return execFileSync("xdotool", args, { encoding: "utf8", timeout: 5000 }).trim();
  } catch {
    return "";
  }
};
const visibleWindow = () => xdotool("search", "--onlyvisible", "--name", "^Parleywick$").split("\n")[0];

test("with port 47800 held by another program, the run command says so and opens no window", async () => {
  // The stand-ins of the file before may still be on their way out.
  await waitUntil("port 47800 free", async () => !(await listening(47800)));
  const foreign = net.createServer((socket) => socket.destroy());
  await new Promise((resolve) => foreign.listen(47800, "127.0.0.1", resolve));
  const run = startRun(freshEnv().env);
  try {
    const code = await withTimeout(
      exited(run.proc),
      "run command exits",
      60000,
    );
    assert.equal(code, 1);
    assert.match(
      run.stderr(),
      /Port 47800 on 127\.0\.0\.1 is taken by another program/,
    );
    assert.equal(visibleWindow(), "");
  } finally {
    run.kill();
    await new Promise((resolve) => foreign.close(resolve));
  }
});

test("the run command opens the window on its own stand-ins, and they stop with the window", async () => {
  const run = startRun(freshEnv().env);
  try {
    const id = await waitUntil("a visible window", visibleWindow, 60000);
    const requests = await (
      await fetch(`${STANDINS_BASE}/__control/requests`)
    ).json();
    assert.ok(
      Array.isArray(requests.requests),
      "the stand-ins answer on their port",
    );
    const pid = Number(await waitUntil("the window's process", () => xdotool("getwindowpid", id)));
    process.kill(pid, "SIGTERM");
    // A loaded machine takes its time to end the window.
    await withTimeout(
      exited(run.proc),
      "run command ends with its window",
      30000,
    );
    // The run command's exit sends the stand-ins their signal; they take a moment to go.
    await waitUntil("the stand-ins stop", async () => !(await listening(47800)), 20000);
  } finally {
    run.kill();
  }
});
