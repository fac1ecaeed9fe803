// The window's edges, through the real window: broken answers of the service
// leave its layout, End, History and the exports working; text with half a
// surrogate pair crosses the bridge; nothing beneath the lock takes a key.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  STANDINS,
  afterLater,
  exited,
  freshEnv,
  launch,
  requestsTo,
  screenshot,
  signIn,
  startStandins,
  stopProcess,
  waitUntil,
  withTimeout,
} from "./harness.mjs";
import { nativeBox, visibleWindows, windowsOf, xdo } from "./config-page.mjs";
import { descendants, webProcess as pageProcess } from "../../bench/proc.mjs";
import {
  answerSaveDialog,
  click,
  control,
  deliberation,
  el,
  enabled,
  pressKeys,
  saveDialog,
  sessionConfig,
  startByLink,
  storeConfig,
  textOf,
} from "./session-fixture.mjs";

let standins;
before(async () => {
  standins = await startStandins();
});
after(async () => {
  await standins?.stop();
});

const skip = !STANDINS && "stand-ins not built";
const broken = (s) => s.exec("return !!document.querySelector('.render-failure');");

async function runningSession() {
  const { sessionId } = await deliberation("POST", "/api/session/create", {
    config: sessionConfig,
    apiKeys: {},
    userId: "desktop-user",
  });
  const next = await deliberation("POST", `/api/session/${sessionId}/next-turn`);
  await deliberation("POST", `/api/session/${sessionId}/evaluate-contribution`, {
    actorId: next.actorId,
    contributionText: "A shared calendar solves the scheduling problem.",
    tokenCount: { prompt: 600, completion: 634, total: 1234 },
    durationMs: 1500,
  });
  return sessionId;
}

test("a resumed session with entries that are not records and half an emoji shows, exports and ends", { skip }, async () => {
  await control("reset", {});
  const sessionId = await runningSession();
  const state = await deliberation("GET", `/api/session/${sessionId}/state`);
  const summary = {
    sessionId,
    outcome: "BEST_AVAILABLE",
    roundsCompleted: 1,
    participants: [null, { id: "alice", name: "Alice", role: "deliberator" }],
    pool: [null, { type: "contribution", actorId: "alice", content: "cut @HIGH@ and @LOW@", timestamp: "T1" }, 3],
  };
  const broken_state = {
    ...state,
    pool: [null, ...state.pool, 7, "x", []],
    auditLog: [null, ...state.auditLog],
    summary,
  };
  // Written by a service that cuts text by UTF-16 units. The resume reads it once;
  // later reads get the service's own state.
  const body = JSON.stringify(broken_state).replace("@HIGH@", "\\ud83d").replace("@LOW@", "\\ude00");
  await control("script", { method: "GET", path: "/api/session/*/state", body });
  const s = await launch(freshEnv());
  try {
    await s.invoke("set_api_keys", { keysMap: { claude: "local-claude-key" } });
    await storeConfig(s);
    await signIn(s);
    await waitUntil(
      "the resumed transcript",
      async () => ((await textOf(s, '[role="log"][aria-label="Transcript"]')) ?? "").includes("A shared calendar"),
      20000,
    );
    assert.equal(await broken(s), false);
    assert.match(await textOf(s, ".chat-system-content"), /^Session started/);
    await screenshot(s, "resilience-pool-with-null");

    const file = path.join(mkdtempSync(path.join(s.home, "exports-")), "transcript.md");
    await click(s, "Export");
    await click(s, "Markdown (.md)");
    await answerSaveDialog(file);
    const written = await waitUntil("the Markdown file", () => {
      try {
        return readFileSync(file, "utf8");
      } catch {
        return null;
      }
    });
    assert.match(written, /\n### Alice — T1\n\ncut \uFFFD and \uFFFD\n$/);

    await waitUntil("End is offered", () => enabled(s, "End"));
    await click(s, "End");
    await waitUntil("ended", async () => (await textOf(s, ".turn-indicator"))?.startsWith("Session ended"), 20000);
    assert.equal((await requestsTo(`/api/session/${sessionId}/end`)).length, 1);
    assert.equal(await broken(s), false);
  } finally {
    await s.close();
  }
});

test("a session list holding null opens History without breaking the window", { skip }, async () => {
  await control("reset", {});
  await control("script", { method: "GET", path: "/api/session/list", json: { sessions: [null] }, times: 5 });
  const s = await launch(freshEnv());
  try {
    await storeConfig(s);
    await signIn(s);
    await waitUntil("Start is offered", () => enabled(s, "Start"), 20000);
    await click(s, "History");
    await waitUntil("the history list", async () => (await textOf(s, ".history-menu")) !== null);
    assert.equal(await textOf(s, ".history-menu"), "No sessions found");
    assert.equal(await broken(s), false);
    await screenshot(s, "resilience-history-null");
    await click(s, "Config");
    await waitUntil("the configuration dialog", () => s.exec("return !!document.querySelector('.config-modal');"));
  } finally {
    await s.close();
  }
});

test("half a surrogate pair crosses the bridge both ways as U+FFFD", async () => {
  const s = await launch(freshEnv());
  try {
    const statement = "high \ud83d, low \ude00, whole \ud83d\ude00, escaped \\ud83d";
    const saved = await s.invoke("save_session_config", { config: { objective: { statement }, [`k\udc00`]: 1 } });
    assert.deepEqual(saved, { ok: true, value: null });
    const loaded = await s.invoke("load_session_config");
    assert.deepEqual(loaded.value, {
      objective: { statement: "high \uFFFD, low \uFFFD, whole \ud83d\ude00, escaped \\ud83d" },
      "k\uFFFD": 1,
    });
  } finally {
    await s.close();
  }
});

test("keys typed under the lock reach no field", { skip }, async () => {
  await control("reset", {});
  const s = await launch(freshEnv());
  try {
    await signIn(s);
    // The signed-in window has looked for a session to resume before the first click.
    await waitUntil("the resume lookup", async () => (await requestsTo("/api/session/list")).length > 0);
    await click(s, "Config");
    const field = "input[placeholder='Session objective statement']";
    await waitUntil("the configuration dialog", () => s.exec("return !!document.querySelector(arguments[0]);", field));
    const box = await el(s, "//input[@placeholder='Session objective statement']");
    await s.client.elementClick(box);
    await pressKeys(s, "abc");
    const value = () => s.exec("return document.querySelector(arguments[0]).value;", field);
    assert.equal(await value(), "abc");

    assert.equal((await s.invoke("auth_lock")).ok, true);
    await s.exec("window.dispatchEvent(new Event('kx-auth:refresh-request'));");
    await waitUntil("the lock overlay", async () => (await textOf(s, ".lock-overlay")) !== null);
    await s.exec("window.__keys = []; window.addEventListener('keydown', (e) => window.__keys.push(e.key), true);");
    await pressKeys(s, "xyz");
    // Once the page has seen the three keys, no field holds them.
    const typed = await afterLater("the keys reach the page", async () => (await s.exec("return window.__keys.join('');")) === "xyz", value);
    assert.equal(typed, "abc");
    assert.equal(await s.exec("return document.activeElement === document.body || !!document.activeElement.closest('.lock-overlay');"), true);
  } finally {
    await s.close();
  }
});

test("long unbroken words keep every control on screen; the collapsed audit tab reads upwards", { skip }, async () => {
  await control("reset", {});
  const sessionId = await runningSession();
  const state = await deliberation("GET", `/api/session/${sessionId}/state`);
  const long = "W".repeat(2000);
  const pool = state.pool.map((e) => (e.type === "contribution" ? { ...e, tokenCount: { total: 1e308 } } : e));
  await control("script", {
    method: "GET",
    path: "/api/session/*/state",
    json: {
      ...state,
      pool,
      gateDisplay: { ...state.gateDisplay, projectedOutcome: long },
      moderatorPanel: { visible: true, type: "deadlock", buttons: [`x-${long}`, "request-vote"] },
    },
  });
  const s = await launch(freshEnv());
  try {
    await storeConfig(s);
    await signIn(s);
    await waitUntil("the assistant's Dismiss", () => enabled(s, "Dismiss"), 20000);
    // Each control lies inside the window, and a click at its middle reaches it.
    const offScreen = () =>
      s.exec(`
        const controls = [
          ["objective", document.querySelector(".objective-text")],
          ["theme", document.querySelector("select[title='Chat area theme']")],
          ...[...document.querySelectorAll("button")]
            .filter((b) => ["Request Vote", "Dismiss", "Sign Out", "Read aloud", "End"].includes(b.title || b.textContent.trim()))
            .map((b) => [b.title || b.textContent.trim(), b]),
        ];
        return controls.filter(([, e]) => {
          if (!e) return true;
          const r = e.getBoundingClientRect();
          const inside = r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
          return !inside || !e.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
        }).map(([name]) => name);`);
    assert.deepEqual(await s.exec("return [innerWidth, innerHeight];"), [1100, 780]);
    assert.deepEqual(await offScreen(), []);
    await screenshot(s, "resilience-long-words");

    await s.client.elementClick(await el(s, "//button[@aria-label='Collapse']"));
    const label = await waitUntil("the audit tab", () =>
      s.exec(`const l = document.querySelector(".audit-expand-tab-label");
              if (!l) return null;
              const r = l.getBoundingClientRect(), t = l.parentElement.getBoundingClientRect();
              return { tall: r.height > r.width * 3, inside: r.left >= t.left && r.right <= t.right, width: t.width };`),
    );
    assert.deepEqual(label, { tall: true, inside: true, width: 36 });
    await screenshot(s, "resilience-audit-tab");
  } finally {
    await s.close();
  }
});

test("a web view whose process dies loads the page again, signed in, and says so and closes after the third loss in a minute", { skip }, async () => {
  // Started as a user starts it: a page that is gone takes a WebDriver session with it.
  const proc = await startByLink("link-crash");
  let stderr = "";
  proc.stderr.on("data", (chunk) => (stderr += chunk));
  const lists = async () => (await requestsTo((r) => r.path === "/api/session/list")).length;
  const webProcess = () => pageProcess(proc.pid);
  try {
    // The signed-in page asks for its session list with the token.
    await waitUntil("the signed-in page", async () => (await lists()) > 0, 30000);
    for (const loss of [1, 2]) {
      const dead = webProcess();
      assert.ok(dead, "a web process");
      const before = await lists();
      process.kill(dead, "SIGKILL");
      await waitUntil(`the page loaded again after loss ${loss}`, async () => (await lists()) > before, 30000);
      assert.notEqual(webProcess(), dead);
    }
    assert.equal((stderr.match(/process crashed; loading the page again/g) ?? []).length, 2);
    process.kill(webProcess(), "SIGKILL");
    // The window says it stopped working, in a box of its own over the dead page.
    const box = await nativeBox();
    assert.equal(xdo("getwindowname", box), "Parleywick");
    await waitUntil("the log line", () => stderr.includes("crashed again; not loading the page again"));
    assert.equal(proc.exitCode, null, "the program waits for the box");
    assert.equal(webProcess(), null, "no page is loaded again");
    // Closing the box closes the program through its usual road: the desktop session ends first.
    xdo("key", "Return");
    assert.equal(await withTimeout(exited(proc), "the program to end", 30000), 0);
    assert.equal((await requestsTo("/api/auth/desktop-terminate")).length, 1);
  } finally {
    proc.kill("SIGTERM");
    await exited(proc);
  }
});

test("the boxes that answer a page whose process dies close with it", { skip }, async () => {
  const s = await launch(freshEnv());
  const app = descendants(s.driver.pid).find((p) => p.comm === "parleywick")?.pid;
  try {
    const main = visibleWindows();
    // A save dialog the page waits for, and over it the page's own confirm box.
    await s.exec(`window.__shell.invoke("plugin:dialog|save", { options: { defaultPath: "notes.md" } });`);
    await waitUntil("the save dialog", () => visibleWindows().length === main.length + 1);
    await s.exec("setTimeout(() => confirm('Keep the draft?'), 0);");
    await waitUntil("the confirm box", () => visibleWindows().length === main.length + 2);
    const dead = pageProcess(s.driver.pid);
    process.kill(dead, "SIGKILL");
    await waitUntil("the boxes to close with their page", () => visibleWindows().length === main.length, 30000);
    // The window itself stays, with a page of a new process.
    await waitUntil("a new web process", () => ![null, dead].includes(pageProcess(s.driver.pid)), 30000);
    assert.deepEqual(visibleWindows(), main);
    assert.equal(process.kill(app, 0), true, "the program runs on");
  } finally {
    if (app) stopProcess(app);
    await s.close();
  }
});

// GTK asks its own replace question over the chooser, in a loop nested in the chooser's answer. The
// page dying under it must close both without touching either once it is gone: GTK's criticals end
// this run of the program.
test("a page lost under the save dialog's replace question takes the dialog with it", { skip }, async () => {
  const launched = freshEnv();
  const s = await launch({ ...launched, env: { ...launched.env, G_DEBUG: "fatal-criticals" } });
  const app = descendants(s.driver.pid).find((p) => p.comm === "parleywick")?.pid;
  const existing = path.join(mkdtempSync(path.join(s.home, "exports-")), "transcript.md");
  writeFileSync(existing, "the user's own notes\n");
  // The question has no title: the program's windows are told by its process.
  const windows = () => windowsOf(app);
  try {
    const main = visibleWindows();
    const mainOfApp = windows();
    await s.exec(`window.__shell.invoke("plugin:dialog|save", { options: { defaultPath: arguments[0] } });`, existing);
    await saveDialog();
    // Save on a name that is taken: GTK asks whether to replace the file.
    const withChooser = windows().length;
    xdo("key", "Return");
    await waitUntil("the replace question", () => windows().length > withChooser, 20000);
    const dead = pageProcess(s.driver.pid);
    process.kill(dead, "SIGKILL");
    await waitUntil("the dialog and its question to close with their page", () => windows().join() === mainOfApp.join(), 30000);
    await waitUntil("a new web process", () => ![null, dead].includes(pageProcess(s.driver.pid)), 30000);
    assert.deepEqual(visibleWindows(), main);
    assert.equal(process.kill(app, 0), true, "the program runs on");
    assert.equal(readFileSync(existing, "utf8"), "the user's own notes\n", "the file is left as it was");
  } finally {
    if (app) stopProcess(app);
    await s.close();
  }
});
