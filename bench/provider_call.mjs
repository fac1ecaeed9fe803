// The provider call from the page to a loopback peer and back: `call_openai`
// invoked through the bridge, against three baselines in the same run at each
// request-body size: a bare libcurl POST of the same bytes to the same peer,
// the bridge's bare echo handler carrying the same message (which it hands back
// whole, while the command answers a short result), and their sum.
// Bridge times are taken natively, as the intervals between consecutive
// arrivals of the messages (see roundtrip.mjs); curl times by the native
// helper. Command, echo and curl run in alternating blocks so that warm-up and
// machine noise fall on all three alike.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { freshEnv, launch, withTimeout } from "../tests/e2e/harness.mjs";

const PEER = process.env.PARLEYWICK_PROVIDER_PEER;
const PORT = 47800; // the `local` preset's provider base points here
const URL_ = `http://127.0.0.1:${PORT}/openai/v1/chat/completions`;
const KEY = "bench-key";
const SIZES = [
  ["~200 B", 200],
  ["~100 KB", 100_000],
  ["~1 MB", 1_000_000],
];
const BLOCK = 20;
const ROUNDS = 10;
const GOAL = 1.1;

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
  const proc = spawn(PEER, ["serve", String(PORT)], { stdio: ["ignore", "pipe", "inherit"] });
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

function curlBlock(bodyFile, n) {
  const out = execFileSync(PEER, ["post", URL_, KEY, bodyFile, String(n)], { encoding: "utf8", maxBuffer: 1 << 20 });
  return out
    .trim()
    .split("\n")
    .map((ns) => Number(ns) / 1e6);
}

// n+1 commands then n+1 echoes of the same message; arrivals are logged natively.
const pageBlock = (s, n) =>
  s.exec(
    `const n = arguments[0];
     const args = window.__benchArgs;
     for (let i = 0; i <= n; i++) await window.__shell.invoke("call_openai", args);
     for (let i = 0; i <= n; i++)
       await window.webkit.messageHandlers.echo.postMessage(JSON.stringify({ cmd: "call_openai", args }));`,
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
const peer = await startPeer();
const { env, home } = freshEnv();
env.PARLEYWICK_BENCH_OUT = arrivalsFile;
const s = await launch({ env, home });
let missed = false;
try {
  for (const [label, size] of SIZES) {
    const args = transcript(size);
    const body = wireBody(args);
    const bodyFile = path.join(dir, "body.json");
    writeFileSync(bodyFile, body);
    await s.exec(`window.__benchArgs = arguments[0];`, args);
    const first = await s.invoke("call_openai", args);
    if (!first.ok) throw new Error(`call_openai failed: ${first.error}`);
    if ((await lastBody()) !== body) throw new Error("the command and the curl baseline would send different bytes");

    await pageBlock(s, 5);
    curlBlock(bodyFile, 5);
    await flush(s); // warm-up dropped
    const curl = [];
    for (let r = 0; r < ROUNDS; r++) {
      await pageBlock(s, BLOCK);
      curl.push(...curlBlock(bodyFile, BLOCK));
    }
    await flush(s);
    const cmd = median(intervals("shell"));
    const echo = median(intervals("echo"));
    const bare = median(curl);
    const ratio = cmd / (echo + bare);
    missed ||= ratio > GOAL;
    console.log(`${label} (${body.length} B body), medians:`);
    console.log(`  call_openai through the bridge   ${f(cmd)} ms`);
    console.log(`  baseline bare libcurl POST       ${f(bare)} ms   ratio ${(cmd / bare).toFixed(2)}x`);
    console.log(`  baseline bridge echo (both ways) ${f(echo)} ms   ratio ${(cmd / echo).toFixed(2)}x`);
    console.log(
      `  baseline echo + curl             ${f(echo + bare)} ms   ratio ${ratio.toFixed(2)}x (goal: within ${GOAL}x)`,
    );
  }
} finally {
  await s.close();
  peer.kill("SIGTERM");
}
if (missed) console.log(`goal missed at some size: call_openai above ${GOAL}x (echo + curl)`);
