// Drives the real application through WebKitWebDriver under Xvfb, with the
// stand-ins on loopback and a fresh HOME per test.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import WebDriver from "webdriver";

export const APP = process.env.PARLEYWICK_APP;
export const STANDINS = process.env.PARLEYWICK_STANDINS;
export const STANDINS_BASE = "http://127.0.0.1:47800";
const CALL_TIMEOUT = 20000;
// Starting the window can take much longer than a call on a loaded machine.
const START_TIMEOUT = 60000;
const WINDOW_END_TIMEOUT = 10000;

export function withTimeout(promise, what, ms = CALL_TIMEOUT) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
    }),
  ]);
}

// Screenshots of the views, kept as test artefacts for people to look at.
export const ARTEFACTS = process.env.PARLEYWICK_ARTEFACTS || path.resolve(import.meta.dirname, "../../build/artefacts");

// Waits until the window shows what the page holds: every finite animation and transition has ended
// (a theme's fade, a panel's width) and two frames are drawn.
export async function settled(session) {
  await session.exec(`
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => {})));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
}

export async function screenshot(session, name) {
  await settled(session);
  const png = await withTimeout(session.client.takeScreenshot(), `screenshot ${name}`);
  mkdirSync(ARTEFACTS, { recursive: true });
  writeFileSync(path.join(ARTEFACTS, `${name}.png`), Buffer.from(png, "base64"));
}

// The polling interval of the waits below. A test waits for a state (waitUntil) or for a later event
// (afterLater), never for a fixed time.
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls until fn() holds and answers what it gave; throws when it never does. Tests wait for a state
// this way, never for a fixed time.
export async function waitUntil(what, fn, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const value = await fn();
    if (value) return value;
    await sleep(100);
  }
  throw new Error(`timed out: ${what}`);
}

// "Nothing happens" is only shown once it would have happened by now: first waits for `later`, an event
// that comes after the unwanted one would have (a request the window sends afterwards, a sentinel the
// test sends behind it through the same road), then answers `state()` for the assertion.
export async function afterLater(what, later, state, ms) {
  await waitUntil(what, later, ms);
  return state();
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

// A fresh HOME and XDG folders; the session bus and display are inherited.
export function freshEnv() {
  const home = mkdtempSync(path.join(os.tmpdir(), "pw-e2e-"));
  return {
    home,
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_DATA_HOME: path.join(home, ".local/share"),
      XDG_RUNTIME_DIR: mkdtempSync(path.join(os.tmpdir(), "pw-run-")),
    },
  };
}

export const listening = (port) =>
  new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1", () => {
      s.end();
      resolve(true);
    });
    s.on("error", () => resolve(false));
  });

async function waitForPort(port, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await listening(port)) return;
    await sleep(50);
  }
  throw new Error(`nothing listens on ${port}`);
}

// Signals a process that may already have ended: clean-up must neither throw on it nor hide the
// test's own failure.
export function stopProcess(pid, signal = "SIGTERM") {
  try {
    process.kill(pid, signal);
  } catch (e) {
    if (e.code !== "ESRCH") throw e;
  }
}

export function exited(proc) {
  return new Promise((resolve) => {
    if (proc.exitCode !== null || proc.signalCode !== null) resolve(proc.exitCode);
    else proc.once("exit", (code) => resolve(code));
  });
}

// Starts the stand-ins once for the suite when they are built.
export async function startStandins() {
  if (!STANDINS) return null;
  // The stand-ins of the file before may still be on their way out; ours must not talk to theirs.
  await waitUntil("port 47800 free", async () => !(await listening(47800)));
  const proc = spawn(STANDINS, ["--port", "47800"], { stdio: ["ignore", "ignore", "inherit"] });
  await Promise.race([
    waitForPort(47800),
    exited(proc).then((code) => {
      throw new Error(`the stand-ins ended with ${code}`);
    }),
  ]);
  return {
    proc,
    async stop() {
      proc.kill("SIGTERM");
      await withTimeout(exited(proc), "stand-ins stop", 5000).catch(() => proc.kill("SIGKILL"));
    },
  };
}

// A window whose toolkit cannot reach the display ends at once, while the driver would wait its
// whole start time-out for it; the driver's output tells, and the launch is tried again.
const DISPLAY_REFUSED = /failed to initialize GTK/;
const LAUNCH_ATTEMPTS = 3;
// Under load a window can also hang in its first connection to the display: the server leaves the
// connection's setup unread (seen as the window before was going away) and no session ever comes.
// A fresh driver and window get one more try.
const NO_SESSION = "timed out: new session";

// The driver, the window it starts and the web view's processes form a process group of their own,
// so that a failed start, a close or the end of the run leaves none of them behind.
const groups = new Set();
process.on("exit", () => groups.forEach(killGroup));

function killGroup(pgid) {
  stopProcess(-pgid, "SIGKILL");
  groups.delete(pgid);
}

// A process's state letter and process group as the kernel tells them; null once it is gone.
function procStat(pid) {
  let stat;
  try {
    stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  } catch {
    return null;
  }
  const [state, , group] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return { state, group: Number(group) };
}

// Whether the process still runs; a zombie has ended and only waits to be reaped.
export function running(pid) {
  const stat = procStat(pid);
  return !!stat && stat.state !== "Z";
}

function groupRuns(pgid) {
  return readdirSync("/proc").some((name) => {
    const stat = /^\d+$/.test(name) && procStat(name);
    return !!stat && stat.state !== "Z" && stat.group === pgid;
  });
}

function displayAnswers() {
  try {
    execFileSync("xdotool", ["getdisplaygeometry"], { stdio: "ignore", timeout: 5000 });
    return true;
  } catch {
    return false;
  }
}

async function startDriver(env, browser) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    env,
    detached: true,
    stdio: ["ignore", "ignore", "pipe"],
  });
  groups.add(driver.pid);
  let refused;
  const displayRefused = new Promise((_, reject) => (refused = reject));
  displayRefused.catch(() => {});
  driver.stderr.on("data", (chunk) => {
    process.stderr.write(chunk);
    if (DISPLAY_REFUSED.test(chunk.toString())) refused(new Error("the window could not reach the display"));
  });
  try {
    await waitForPort(port);
    const client = await withTimeout(
      Promise.race([
        WebDriver.newSession({
          hostname: "127.0.0.1",
          port,
          logLevel: "silent",
          connectionRetryTimeout: START_TIMEOUT,
          connectionRetryCount: 0,
          capabilities: {
            "webkitgtk:browserOptions": browser,
          },
        }),
        displayRefused,
      ]),
      "new session",
      START_TIMEOUT,
    );
    return { driver, client };
  } catch (e) {
    killGroup(driver.pid);
    throw e;
  }
}

// `clock` runs the application and its web view on a faked clock (a faketime
// specification such as "+0 x60": sixty times fast, sleeps included). `via` is a command that runs the
// application, given it as its last words (a private namespace, say).
export async function launch({ env, home, args = [], clock, via = [] } = freshEnv()) {
  const [binary, ...words] = [...via, ...(clock ? ["faketime", "-f", clock] : []), APP, "--automation", ...args];
  const browser = { binary, args: words };
  let started;
  let sessionRetried = false;
  for (let attempt = 1; !started; attempt++) {
    try {
      started = await startDriver(env, browser);
    } catch (e) {
      const refused = /display/.test(e.message);
      const retry = refused || (e.message === NO_SESSION && !sessionRetried);
      if (attempt >= LAUNCH_ATTEMPTS || !retry) throw e;
      if (!refused) sessionRetried = true;
      await waitUntil("the display answers", displayAnswers, START_TIMEOUT);
    }
  }
  const { driver, client } = started;
  const session = {
    client,
    driver,
    env,
    home,
    // Runs a script in the page; a returned promise is awaited.
    exec: (script, ...args) => withTimeout(client.executeScript(script, args), "execute script"),
    // The driver reads an "error" member of a script's result as its own failure.
    invoke: (name, args = {}) =>
      withTimeout(
        client.executeScript(
          "return window.__shell.invoke(arguments[0], arguments[1]).then((value) => ({ ok: true, value }), (reason) => ({ ok: false, reason }));",
          [name, args],
        ),
        `invoke ${name}`,
      ).then((r) => (r.ok ? r : { ok: false, error: r.reason })),
    // Records the page's events in window.__events.
    async record(event) {
      await this.exec(
        `window.__events = window.__events || [];
         const id = window.__shell.transformCallback((m) => window.__events.push(m));
         return window.__shell.invoke("plugin:event|listen", { event: arguments[0], target: { kind: "Any" }, handler: id });`,
        event,
      );
    },
    events: () => withTimeout(client.executeScript("return window.__events || [];", []), "read events"),
    async close() {
      await withTimeout(client.deleteSession(), "delete session").catch(() => {});
      driver.kill("SIGTERM");
      await withTimeout(exited(driver), "driver exit", 5000).catch(() => driver.kill("SIGKILL"));
      // A closed window signs out before it ends. The next window starts once this one's processes,
      // and their connections to the display, are gone; one that outlives the wait is ended.
      const gone = () => !groupRuns(driver.pid);
      if (!(await waitUntil("the window's processes end", gone, WINDOW_END_TIMEOUT).catch(() => false))) {
        killGroup(driver.pid);
      }
      groups.delete(driver.pid);
    },
  };
  // The page must have loaded and the bridge must be there.
  const end = Date.now() + START_TIMEOUT;
  while (Date.now() < end) {
    const ready = await session.exec("return document.readyState === 'complete' && !!window.__shell;").catch(() => false);
    if (ready) return session;
    await sleep(100);
  }
  await session.close();
  throw new Error("the page never became ready");
}

// Starts the application directly (a second launch, or a run without the driver).
export function startApp(env, args = []) {
  return spawn(APP, args, { env, stdio: ["ignore", "pipe", "pipe"] });
}

// Signs the window in with the stand-ins' built-in desktop token and asks the
// gate to poll at once (the browser road has its own test).
export async function signIn(session, token = "local-desktop-token") {
  const r = await session.invoke("auth_sign_in", { token });
  if (!r.ok) throw new Error(`sign-in refused: ${r.error}`);
  await session.exec("window.dispatchEvent(new Event('kx-auth:refresh-request'));");
}

// The requests the stand-ins received, preflights left out; `match` is a path suffix or a test of a request.
export async function requestsTo(match = () => true) {
  const test = typeof match === "string" ? (r) => r.path.endsWith(match) : match;
  return (await control("requests")).requests.filter((r) => r.method !== "OPTIONS" && test(r));
}

// What the Secret Service holds under these attributes, read with the desktop's own tool; null for nothing.
export function keyring(attrs) {
  try {
    return execFileSync("secret-tool", ["lookup", ...attrs], { stdio: "pipe" }).toString();
  } catch {
    return null;
  }
}

// Where the sign-in gate keeps the desktop token.
export const AUTH_TOKEN_ENTRY = ["service", "com.marrowfold.parleywick.auth-gate", "user", "auth-gate-token"];

// Drives the stand-ins through their control path: a body POSTs, none GETs.
export async function control(route, body) {
  const r = await fetch(`${STANDINS_BASE}/__control/${route}`, {
    method: body === undefined ? "GET" : "POST",
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return r.json().catch(() => null);
}
