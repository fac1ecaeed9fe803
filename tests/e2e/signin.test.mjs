// The main window's sign-in gate through the real window: the signed-out
// screen, the browser road with its link, the signed-in layout, sign-out and
// the inactivity lock.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  STANDINS,
  STANDINS_BASE,
  afterLater,
  control,
  exited,
  freshEnv,
  launch,
  requestsTo,
  screenshot,
  signIn,
  startApp,
  startStandins,
  waitUntil,
  withTimeout,
} from "./harness.mjs";
import { webProcess as pageProcess } from "../../bench/proc.mjs";

// A default browser for http(s) in the fresh HOME that only notes what it was asked to open.
function withCapturedBrowser(ctx) {
  const opened = path.join(ctx.home, "opened-urls");
  const script = path.join(ctx.home, "browser.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> "${opened}"\n`);
  chmodSync(script, 0o755);
  const apps = path.join(ctx.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    path.join(apps, "pw-test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  mkdirSync(ctx.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(
    path.join(ctx.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=pw-test-browser.desktop\nx-scheme-handler/https=pw-test-browser.desktop\n",
  );
  return () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);
}

// Screenshots after the next two frames, so that what the DOM holds is painted.
async function shot(s, name) {
  await s.exec("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
  await screenshot(s, name);
}

const visibleText = (s) => s.exec("return document.body.innerText;");
const hasText = async (s, text) => (await visibleText(s)).includes(text);

// `within` is an XPath of the element that holds the button, the whole page by default.
async function button(s, label, within = "") {
  const ref = await withTimeout(
    s.client.findElement("xpath", `${within}//button[normalize-space()="${label}"]`),
    `find button ${label}`,
  );
  if (!ref || ref.error) throw new Error(`no button "${label}"`);
  return Object.values(ref)[0];
}

const click = async (s, label, within) =>
  withTimeout(s.client.elementClick(await button(s, label, within)), `click ${label}`);

async function chooseTheme(s, label) {
  const option = await withTimeout(
    s.client.findElement("xpath", `//select[@aria-label="Chat area theme"]/option[normalize-space()="${label}"]`),
    `find the theme ${label}`,
  );
  await withTimeout(s.client.elementClick(Object.values(option)[0]), `choose ${label}`);
}

const chatTheme = (s) => s.exec("return document.querySelector('[class*=chat-theme-]')?.className.match(/chat-theme-[a-z-]+/)?.[0] ?? null;");

// Hands a link to the running window the way the browser does: through a second launch.
async function followLink(s, link) {
  const second = startApp(s.env, [link]);
  assert.equal(await withTimeout(exited(second), "second launch", 20000), 0);
}

async function linkFromSignInPage(url) {
  const html = await (await fetch(url)).text();
  const match = html.match(/href="(parleywick:\/\/[^"]+)"/);
  assert.ok(match, "the sign-in page offers a link");
  return match[1];
}

// A stored configuration, so that the signed-in layout shows its panels filled.
const STORED_CONFIG = {
  objective: {
    id: "obj-e2e",
    statement: "Decide whether the city should replace its diesel bus fleet with battery buses by 2030.",
    successCriteria: ["A recommendation with a yes or no answer", "The three largest costs named with estimates"],
    isMet: false,
  },
  actors: [
    ["Session Moderator", "claude", "claude-sonnet-4-6", "moderator", "#D97757"],
    ["Ada", "openai", "gpt-4o", "deliberator", "#10A37F"],
    ["Grace", "gemini", "gemini-2.5-pro", "critic", "#4285F4"],
    ["Linus", "claude", "claude-sonnet-4-6", "synthesizer", "#B86ADE"],
  ].map(([name, provider, model, role, color], i) => ({
    id: `actor-e2e-${i}`,
    name,
    provider,
    model,
    role,
    status: "active",
    color,
    isVotingMember: role !== "moderator",
    canRaisePointOfInformation: role !== "moderator",
  })),
  maxRounds: 12,
};

let standins;
before(async () => {
  standins = await startStandins();
});
after(async () => {
  await standins?.stop();
});

const needsStandins = { skip: !STANDINS && "stand-ins not built" };
const EXCHANGE = "/api/auth/desktop-token";
const TERMINATE = "/api/auth/desktop-terminate";

// Locks the window as the idle policy does and waits for the overlay.
async function lock(s) {
  assert.equal((await s.invoke("auth_lock")).ok, true);
  await s.exec("window.dispatchEvent(new Event('kx-auth:refresh-request'));");
  await waitUntil("the lock overlay", () => hasText(s, "Session Locked"));
}

test("signed out, sign in through the browser, the layout, sign out", needsStandins, async () => {
  await control("reset", {});
  const ctx = freshEnv();
  const opened = withCapturedBrowser(ctx);
  const s = await launch(ctx);
  try {
    assert.equal((await s.invoke("save_session_config", { config: STORED_CONFIG })).ok, true);
    await waitUntil("the signed-out screen", () => hasText(s, "Sign In with Browser"));
    const text = await visibleText(s);
    assert.match(text, /Parleywick/);
    assert.match(text, /Sign in with your Marrowfold account to get started\./);
    assert.match(text, /This will open your default browser\. After signing in, you'll be redirected back automatically\./);
    await shot(s, "signin-signed-out");

    await click(s, "Sign In with Browser");
    await waitUntil("the browser opens", () => opened().length > 0, 20000);
    const signInPage = `${STANDINS_BASE}/sign-in?redirect=desktop&fresh=true`;
    assert.deepEqual(opened(), [signInPage]);

    await followLink(s, await linkFromSignInPage(signInPage));
    await waitUntil("the signed-in layout", () => hasText(s, "Sign Out"));
    assert.equal((await requestsTo(EXCHANGE)).length, 1, "one link, one exchange");
    assert.equal(await s.exec("return !!document.querySelector('.app-layout .app-header');"), true);
    assert.ok(await hasText(s, "Account"));
    assert.equal((await s.invoke("auth_status")).value.state, "authenticated");
    // The stored configuration is loaded: its actors fill the participant panel.
    await waitUntil("the participants", () => hasText(s, "Grace"));
    await shot(s, "main-signed-in");

    // Dragged widths stay within the panels' limits; collapsed, each side takes 36 px.
    const widths = await s.exec(
      `const measure = async (selector, width) => {
         const el = document.querySelector(selector);
         el.style.width = width + "px";
         // Past the width transition, which reading the animations starts.
         await Promise.all(el.getAnimations().map((a) => a.finished.catch(() => {})));
         return el.getBoundingClientRect().width;
       };
       const out = [];
       for (const [selector, width] of [[".participant-panel", 1000], [".participant-panel", 100], [".audit-sidebar", 1000], [".audit-sidebar", 100]])
         out.push(await measure(selector, width));
       return out;`,
    );
    assert.deepEqual(widths, [360, 220, 400, 220]);
    await withTimeout(
      s.client.elementClick(Object.values(await s.client.findElement("css selector", ".participant-panel-toggle"))[0]),
      "collapse the participants",
    );
    await withTimeout(
      s.client.elementClick(Object.values(await s.client.findElement("css selector", ".audit-log-header button"))[0]),
      "collapse the audit log",
    );
    await waitUntil("both sides collapse", async () =>
      s.exec(
        `const p = document.querySelector(".participant-panel-collapsed")?.getBoundingClientRect().width;
         const a = document.querySelector(".audit-expand-tab")?.getBoundingClientRect().width;
         return p === 36 && a === 36;`,
      ),
    );
    await click(s, "Audit Log");
    await waitUntil("the audit log opens again", async () => s.exec("return !!document.querySelector('.audit-sidebar');"));
    await chooseTheme(s, "Almost Dark");
    await waitUntil("the theme changes", async () => (await chatTheme(s)) === "chat-theme-almost-dark");

    await click(s, "Account");
    await waitUntil("the account page opens", () => opened().length > 1, 20000);
    assert.equal(opened()[1], `${STANDINS_BASE}/user`);

    await control("requests", undefined);
    await click(s, "Sign Out");
    await waitUntil("the signed-out notice", () => hasText(s, "You've signed out successfully."));
    assert.ok(await hasText(s, "Sign Back In"));
    assert.equal(await hasText(s, "Sign in with your Marrowfold account"), false);
    const terminates = (await control("requests")).requests.filter((r) => r.path === "/api/auth/desktop-terminate");
    assert.equal(terminates.length, 1);
    await shot(s, "signin-signed-out-notice");

    // Signed in again: a fresh window with the stored configuration, the dark theme and both panels open.
    await signIn(s);
    await waitUntil("the participants again", () => hasText(s, "Grace"));
    assert.equal(await chatTheme(s), "chat-theme-dark");
    assert.equal(
      await s.exec("return !!document.querySelector('.participant-panel:not(.participant-panel-collapsed)') && !!document.querySelector('.audit-sidebar');"),
      true,
    );
  } finally {
    await s.close();
  }
});

test("a link the account service refuses shows the sign-in error on the signed-out screen", needsStandins, async () => {
  await control("reset", {});
  const s = await launch();
  try {
    await waitUntil("the signed-out screen", () => hasText(s, "Sign In with Browser"));
    await followLink(s, "parleywick://auth?token=never-issued");
    const message = "Sign-in failed: Token exchange failed: 401. Please try again.";
    await waitUntil("the error", () => hasText(s, message));
    assert.ok(await hasText(s, "If this persists, try closing and reopening the app, or check your internet connection."));
    await shot(s, "signin-error");
    // A good link behind it: once it has signed the window in, a retry of the refused one would be logged.
    await control("tokens", { linkToken: "link-after-refusal" });
    await followLink(s, "parleywick://auth?token=link-after-refusal");
    const exchanges = await afterLater(
      "the good link signs in",
      () => hasText(s, "Sign Out"),
      () => requestsTo(EXCHANGE),
    );
    assert.equal(exchanges.length, 2, "each link is exchanged once");
  } finally {
    await s.close();
  }
});

test("a link on the first launch's own command line signs the window in", needsStandins, async () => {
  await control("reset", {});
  await control("tokens", { linkToken: "link-first" });
  const s = await launch({ ...freshEnv(), args: ["parleywick://auth?token=link-first"] });
  try {
    await waitUntil("the signed-in layout", () => hasText(s, "Sign Out"));
    assert.equal((await s.invoke("auth_status")).value.state, "authenticated");
    assert.equal((await requestsTo(EXCHANGE)).length, 1, "one link, one exchange");
  } finally {
    await s.close();
  }
});

test("a link on the first launch's command line is exchanged once, though the page loads again", needsStandins, async () => {
  await control("reset", {});
  await control("tokens", { linkToken: "link-first" });
  const ctx = freshEnv();
  // Started as a user starts it: a page that is gone takes a WebDriver session with it.
  const app = startApp(ctx.env, ["parleywick://auth?token=link-first"]);
  const lists = async () => (await requestsTo((r) => r.path === "/api/session/list")).length;
  const exchanges = async () => (await requestsTo(EXCHANGE)).map((r) => r.headers.authorization);
  try {
    // The signed-in page asks for its session list.
    await waitUntil("the signed-in page", async () => (await lists()) > 0, 30000);
    const before = await lists();
    const page = pageProcess(app.pid);
    assert.ok(page, "a web process");
    process.kill(page, "SIGKILL");
    await waitUntil("the page loaded again, signed in", async () => (await lists()) > before, 30000);
    // A later link takes the same road to the page: once it is exchanged, the first one handed over
    // again would have been exchanged too.
    await control("tokens", { linkToken: "link-later" });
    await followLink(ctx, "parleywick://auth?token=link-later");
    const seen = await afterLater(
      "the later link's exchange",
      async () => (await exchanges()).includes("Bearer link-later"),
      exchanges,
      20000,
    );
    assert.deepEqual(seen, ["Bearer link-first", "Bearer link-later"]);
  } finally {
    app.kill("SIGTERM");
    await exited(app);
  }
});

test("a lock keeps the window beneath, unreachable by keyboard, until a new sign-in link; the lock's Sign Out signs out", needsStandins, async () => {
  await control("reset", {});
  const s = await launch();
  try {
    await signIn(s);
    await waitUntil("the signed-in layout", () => hasText(s, "Sign Out"));
    // A chosen theme and a mark on the shell's own element: a remount would lose both.
    await s.exec("document.querySelector('.app-layout').dataset.mark = 'kept';");
    await chooseTheme(s, "Light");
    await waitUntil("the light theme", async () => (await chatTheme(s)) === "chat-theme-light");

    await lock(s);
    assert.ok(await hasText(s, "Your session is locked due to inactivity. Re-authenticate to continue, or sign out."));
    await shot(s, "lock-overlay");

    // Tab through the window: focus only ever lands on the overlay's buttons.
    const reached = new Set();
    for (let i = 0; i < 8; i += 1) {
      await s.client.performActions([
        { type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE004" }, { type: "keyUp", value: "\uE004" }] },
      ]);
      reached.add(
        await s.exec(
          "const a = document.activeElement; return a && a !== document.body ? (a.closest('.lock-overlay') ? 'overlay:' : 'beneath:') + a.textContent : 'none';",
        ),
      );
    }
    assert.deepEqual(
      [...reached].filter((r) => !r.startsWith("overlay:") && r !== "none"),
      [],
      `focus reached ${[...reached].join(", ")}`,
    );
    assert.ok(reached.has("overlay:Re-authenticate"), [...reached].join(", "));
    // Nor does a pointer: the overlay is what lies under the footer's Sign Out.
    const hit = await s.exec(
      `const b = [...document.querySelectorAll('.app-footer button')].find((x) => x.textContent === 'Sign Out');
       const r = b.getBoundingClientRect();
       return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2).closest('.lock-overlay') !== null;`,
    );
    assert.equal(hit, true);

    await control("tokens", { linkToken: "link-unlock" });
    await followLink(s, "parleywick://auth?token=link-unlock");
    await waitUntil("the lock lifts", async () => !(await hasText(s, "Session Locked")));
    assert.equal((await s.invoke("auth_status")).value.state, "authenticated");
    assert.equal(await s.exec("return document.querySelector('.app-layout')?.dataset.mark ?? null;"), "kept");
    assert.equal(await chatTheme(s), "chat-theme-light");

    // Locked again, the overlay's own Sign Out signs the native side out and ends the desktop session.
    await lock(s);
    assert.ok((await s.invoke("auth_get_token_for_request")).value, "a locked window keeps its token");
    const terminated = (await requestsTo(TERMINATE)).length;
    await click(s, "Sign Out", '//*[@role="dialog"][.//h2[normalize-space()="Session Locked"]]');
    await waitUntil("the signed-out notice", () => hasText(s, "You've signed out successfully."));
    assert.equal(await hasText(s, "Session Locked"), false);
    assert.equal((await s.invoke("auth_status")).value.state, "signed_out");
    assert.equal((await s.invoke("auth_get_token_for_request")).value, null);
    assert.equal((await requestsTo(TERMINATE)).length, terminated + 1);
  } finally {
    await s.close();
  }
});
