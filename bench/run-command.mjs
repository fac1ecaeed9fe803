// The run command (scripts/run.sh) from its start to a visible window, against
// the same window started directly (the stand-ins and the program, no script),
// alternating, median of the rounds. Needs a display (scripts/with-desktop.sh)
// and port 47800 free. The first round of a fresh checkout is its first launch.
import { execFileSync, spawn } from "node:child_process";
import path from "node:path";

const root = path.resolve(import.meta.dirname, "..");
const rounds = Number(process.argv[2] ?? 5);
const app = path.join(root, "build/local/src/parleywick");
const standins = path.join(root, "build/local/standins/parleywick-standins");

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
async function timeToWindow(command, args) {
  const start = performance.now();
  const proc = spawn(command, args, { stdio: ["ignore", "ignore", "inherit"] });
  const ended = new Promise((resolve) => proc.once("exit", resolve));
  let id = "";
  while (!(id = visibleWindow())) {
    if (proc.exitCode !== null)
      throw new Error(`${command} ended before a window showed`);
    if (performance.now() - start > 1800_000)
      throw new Error(`${command}: no window within 30 minutes`);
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

const direct = [
  "-c",
  `"$0" --port 47800 & s=$!; "$1"; kill $s; wait $s`,
  standins,
  app,
];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const runs = [];
const baseline = [];
for (let i = 0; i < rounds; i++) {
  runs.push(await timeToWindow(path.join(root, "scripts/run.sh"), []));
  baseline.push(await timeToWindow("bash", direct));
}
const fmt = (xs) => xs.map((x) => (x / 1000).toFixed(2)).join(", ");
console.log(`run command to a visible window: ${fmt(runs)} s`);
console.log(
  `baseline, stand-ins and window started directly: ${fmt(baseline)} s`,
);
console.log(
  `median ${(median(runs) / 1000).toFixed(2)} s against ${(median(baseline) / 1000).toFixed(2)} s, ` +
    `ratio ${(median(runs) / median(baseline)).toFixed(2)} (goal: within 10 s)`,
);
