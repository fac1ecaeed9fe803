// The provider call from the page to a loopback peer and back: a provider
// command invoked through the bridge, against three baselines in the same run
// at each request-body size: a bare libcurl POST of the same bytes to the same
// peer, the bridge's bare echo handler carrying the same message (which it hands
// back whole, while the command answers a short result), and their sum. Over
// HTTPS the baseline is the bare POST on a fresh handle and connection with a
// certificate store loaded once, which is what the command is held to.
// Bridge times are taken natively, as the intervals between consecutive
// arrivals of the messages (see roundtrip.mjs); curl times by the native
// helper, which spaces its requests by the echo's round trip, as the page
// spaces the command's calls (back-to-back requests on a warm machine would
// hide what every spaced call pays). Command, echo and curl run in alternating
// blocks; each figure is the median over the rounds of the per-round medians.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { freshEnv, launch, withTimeout } from "../tests/e2e/harness.mjs";

const PEER = process.env.PARLEYWICK_PROVIDER_PEER;
// The test CA that the `local` build trusts, and the peer's certificate from it (scripts/bench.sh).
const TLS_DIR = process.env.PARLEYWICK_TEST_CA_DIR;
const PORT = 47800; // the `local` preset's provider base points here
const TLS_PORT = 47801;
const URL_ = `http://127.0.0.1:${PORT}/openai/v1/chat/completions`;
const TLS_URL = `https://127.0.0.1:${TLS_PORT}/openai/v1/chat/completions`;
const KEY = "bench-key";
// goal: the ratio to echo + curl, or to curl alone where `toCurl` is set.
const CASES = [
  { label: "~200 B", size: 200, cmd: "call_openai", url: URL_, goal: 1.15 },
  { label: "~100 KB", size: 100_000, cmd: "call_openai", url: URL_, goal: 1.1 },
  { label: "~1 MB", size: 1_000_000, cmd: "call_openai", url: URL_, goal: 1.1 },
  { label: "~200 B over HTTPS", size: 200, cmd: "call_openai_compatible", url: TLS_URL, goal: 1.2, toCurl: true },
];
const BLOCK = 20;
const ROUNDS = 9;

const dir = mkdtempSync(path.join(os.tmpdir(), "pw-bench-"));
const arrivalsFile = path.join(dir, "arrivals.txt");

// A transcript of about `size` bytes on the wire: a short system prompt and
// turns of about 4 KB of text with the quotes and line breaks that need escaping.
function transcript(size) {
  const turns = Math.max(1, Math.round(size / 4000));
  const per = Math.max(1, Math.floor((size - 130) / turns) - 40);
  const line = 'The "moderator" asks each actor in turn.\n';
  const messages = [];
  for (let i = 0; i < turns; i++) {
    const content = line.repeat(Math.ceil(per / line.length)).slice(0, per);
    messages.push({ role: i % 2 ? "assistant" : "user", content });
  }
  return { model: "gpt-4o", systemPrompt: "Bench actor", messages, apiKeyOverride: KEY };
}

// The body the command sends: keys in ascending order, compact.
function wireBody(args) {
  const messages = [
    { content: args.systemPrompt, role: "system" },
    ...args.messages.map((m) => ({ content: m.content, role: m.role })),
  ];
  return JSON.stringify({ max_tokens: 4096, messages, model: args.model, temperature: 0.7 });
}

function startPeer() {
  const tls = [String(TLS_PORT), path.join(TLS_DIR, "peer.pem"), path.join(TLS_DIR, "peer.key")];
  const proc = spawn(PEER, ["serve", String(PORT), ...tls], { stdio: ["ignore", "pipe", "inherit"] });
  return withTimeout(
    new Promise((resolve, reject) => {
      proc.stdout.once("data", () => resolve(proc));
      proc.once("exit", (code) =>
        reject(new Error(`the peer could not start (exit ${code}); is port ${PORT} in use?`)),
      );
    }),
    "peer start",
    5000,
  );
}

async function lastBody() {
  return (await fetch(`http://127.0.0.1:${PORT}/last-body`)).text();
}

function curlBlock(url, bodyFile, n, gapMs) {
  const argv = ["post", url, KEY, bodyFile, String(n), String(Math.round(gapMs * 1000)), path.join(TLS_DIR, "ca.pem")];
  const out = execFileSync(PEER, argv, { encoding: "utf8", maxBuffer: 1 << 20 });
  return out
    .trim()
    .split("\n")
    .map((ns) => Number(ns) / 1e6);
}

// n+1 commands then n+1 echoes of the same message; arrivals are logged natively.
const pageBlock = (s, cmd, n) =>
  s.exec(
    `const [cmd, n] = arguments;
     const args = window.__benchArgs;
     for (let i = 0; i <= n; i++) await window.__shell.invoke(cmd, args);
     for (let i = 0; i <= n; i++)
       await window.webkit.messageHandlers.echo.postMessage(JSON.stringify({ cmd, args }));`,
    cmd,
    n,
  );

const flush = (s) => s.exec(`await window.webkit.messageHandlers.echo.postMessage("flush");`);

function intervals(name) {
  const rows = readFileSync(arrivalsFile, "utf8")
    .trim()
    .split("\n")
    .map((l) => l.split(" "));
  const out = [];
  for (let i = 1; i < rows.length; i++)
    if (rows[i][0] === name && rows[i - 1][0] === name) out.push((Number(rows[i][1]) - Number(rows[i - 1][1])) / 1e6);
  return out;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const f = (x) => x.toFixed(3);

if (!PEER) throw new Error("PARLEYWICK_PROVIDER_PEER must name the provider_peer helper");
if (!TLS_DIR) throw new Error("PARLEYWICK_TEST_CA_DIR must name the folder of the test CA and the peer's certificate");
const peer = await startPeer();
const { env, home } = freshEnv();
env.PARLEYWICK_BENCH_OUT = arrivalsFile;
const s = await launch({ env, home });
const missed = [];
try {
  for (const c of CASES) {
    const args = transcript(c.size);
    if (c.cmd === "call_openai_compatible") Object.assign(args, { provider: "xai", baseUrl: c.url });
    const body = wireBody(args);
    const bodyFile = path.join(dir, "body.json");
    writeFileSync(bodyFile, body);
    await s.exec(`window.__benchArgs = arguments[0];`, args);
    const first = await s.invoke(c.cmd, args);
    if (!first.ok) throw new Error(`${c.cmd} failed: ${first.error}`);
    if ((await lastBody()) !== body) throw new Error("the command and the curl baseline would send different bytes");

    // Warm-up, dropped; its echo gives the spacing of the curl baseline.
    await flush(s);
    await pageBlock(s, c.cmd, 5);
    await flush(s);
    let gap = median(intervals("echo"));
    curlBlock(c.url, bodyFile, 5, gap);
    const rounds = { cmd: [], echo: [], curl: [], ratio: [] };
    for (let r = 0; r < ROUNDS; r++) {
      await pageBlock(s, c.cmd, BLOCK);
      await flush(s);
      const cmd = median(intervals("shell"));
      const echo = median(intervals("echo"));
      gap = echo;
      const curl = median(curlBlock(c.url, bodyFile, BLOCK, gap));
      rounds.cmd.push(cmd);
      rounds.echo.push(echo);
      rounds.curl.push(curl);
      rounds.ratio.push(cmd / (c.toCurl ? curl : echo + curl));
    }
    const [cmd, echo, bare, ratio] = [rounds.cmd, rounds.echo, rounds.curl, rounds.ratio].map(median);
    if (ratio > c.goal) missed.push(c.label);
    const curlName = c.toCurl ? "bare libcurl POST, store loaded once" : "bare libcurl POST (spaced)   ";
    console.log(`${c.label} (${body.length} B body), medians of ${ROUNDS} rounds:`);
    console.log(`  ${c.cmd} through the bridge`.padEnd(38) + `${f(cmd)} ms`);
    console.log(`  baseline ${curlName} ${f(bare)} ms   ratio ${(cmd / bare).toFixed(2)}x` +
      (c.toCurl ? ` (goal: within ${c.goal}x; median of per-round ratios ${ratio.toFixed(2)}x)` : ""));
    console.log(`  baseline bridge echo (both ways)    ${f(echo)} ms   ratio ${(cmd / echo).toFixed(2)}x`);
    console.log(`  baseline echo + curl                ${f(echo + bare)} ms   ratio ${(cmd / (echo + bare)).toFixed(2)}x` +
      (c.toCurl ? "" : ` (goal: within ${c.goal}x; median of per-round ratios ${ratio.toFixed(2)}x)`));
  }
} finally {
  await s.close();
  peer.kill("SIGTERM");
}
if (missed.length) console.log(`goal missed: ${missed.join(", ")}`);
