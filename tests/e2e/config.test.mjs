// The configuration dialog through the real window: the stored configuration,
// provider keys in the keyring, the native confirmation box, the clipboard, a
// real pointer drag, and the data project's templates and profiles.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { after, afterEach, before, beforeEach, test } from "node:test";
import { control, launch, screenshot, signIn, sleep, startStandins, waitUntil, withTimeout } from "./harness.mjs";

let standins;
let s;
before(async () => {
  standins = await startStandins();
});
after(async () => {
  await standins?.stop();
});
beforeEach(async () => {
  await control("reset", {});
  // A start that outlasts the driver's time-out on a loaded machine gets a second chance.
  s = await launch().catch(() => launch());
  await signIn(s);
  await waitUntil("the window's layout", () => present(button("Config")), 20000);
});
afterEach(async () => {
  await s?.close();
  s = null;
});

const requestLog = async () => JSON.stringify((await control("requests")).requests);

// ---- the page, found as a user would: by the texts on buttons, labels and fields ----

const lit = (text) => (text.includes('"') ? `'${text}'` : `"${text}"`);
const button = (name) => `//button[normalize-space()=${lit(name)} or @aria-label=${lit(name)}]`;
const field = (label) =>
  `//label[normalize-space(text())=${lit(label)}]//*[self::input or self::select or self::textarea] | //*[@aria-label=${lit(label)} or @placeholder=${lit(label)}]`;

async function find(xpath) {
  const found = await withTimeout(s.client.findElements("xpath", xpath), `find ${xpath}`);
  return found.map((e) => Object.values(e)[0]);
}
async function present(xpath) {
  return (await find(xpath).catch(() => [])).length > 0;
}
async function one(xpath) {
  let ids = [];
  await waitUntil(`element ${xpath}`, async () => (ids = await find(xpath)).length > 0);
  return ids[0];
}
async function click(xpath) {
  const id = await one(xpath);
  await s.exec("arguments[0].scrollIntoView({ block: 'center' });", { "element-6066-11e4-a52e-4f735466cecf": id });
  await withTimeout(s.client.elementClick(id), `click ${xpath}`);
}
async function type(xpath, text) {
  await withTimeout(s.client.elementSendKeys(await one(xpath), text), `type into ${xpath}`);
}
async function value(xpath) {
  return withTimeout(s.client.getElementProperty(await one(xpath), "value"), `value of ${xpath}`);
}
const texts = (selector) =>
  s.exec("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);", selector);

async function openConfig() {
  await click(button("Config"));
  await one("//h2[normalize-space()='Session configuration']");
}

async function scrollDialogTo(xpath) {
  await s.exec("arguments[0].scrollIntoView({ block: 'start' });", {
    "element-6066-11e4-a52e-4f735466cecf": await one(xpath),
  });
  await sleep(150);
}

// ---- the native confirmation box: a GTK window of its own ----

const xdo = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const visibleWindows = () => {
  try {
    return xdo("search", "--onlyvisible", "--name", ".").split("\n").filter(Boolean);
  } catch {
    return [];
  }
};

async function nativeBox() {
  let box;
  await waitUntil("the native box", () => {
    box = visibleWindows().find((id) => !/Geometry: 1100x780/.test(xdo("getwindowgeometry", id)));
    return box !== undefined;
  });
  xdo("windowfocus", "--sync", box);
  return box;
}

async function closeBox(box, key) {
  xdo("key", key);
  await waitUntil("the box to close", () => !visibleWindows().includes(box));
}

/** Answers the native confirmation box; its title. */
async function answerConfirm(yes) {
  const box = await nativeBox();
  const title = xdo("getwindowname", box);
  await closeBox(box, yes ? "alt+o" : "Escape");
  return title;
}

/**
 * Presses a control that opens the page's prompt box, answers it with the
 * text, or cancels it with null; the box's title. The page waits for the
 * answer, and so does the press.
 */
async function answerPrompt(xpath, text) {
  const pressed = click(xpath);
  const box = await nativeBox();
  const title = xdo("getwindowname", box);
  if (text !== null) {
    xdo("key", "--clearmodifiers", "ctrl+a");
    xdo("type", "--delay", "2", text);
  }
  await closeBox(box, text === null ? "Escape" : "Return");
  await pressed;
  return title;
}

// ---- what the keyring and the application's folders hold ----

function keyring(provider) {
  try {
    return execFileSync("secret-tool", ["lookup", "service", "com.parleywick.app", "user", provider], {
      stdio: "pipe",
    }).toString();
  } catch {
    return null;
  }
}

function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const p = path.join(dir, name);
    const st = statSync(p);
    return st.isDirectory() ? filesUnder(p) : st.isFile() ? [p] : [];
  });
}
const appFolders = () => [
  path.join(s.home, ".config/com.parleywick.app"),
  path.join(s.home, ".local/share/com.parleywick.app"),
];

// ---- the editor ----

async function addActor(name, { template, actorKey } = {}) {
  await click(button("+ Add actor"));
  if (template) {
    await type(field("Search role templates"), template);
    await click(`//div[contains(@class,'role-template-option')][.//span[normalize-space()=${lit(template)}]]`);
  }
  if (name) {
    const nameField = "//div[contains(@class,'actor-form')]//label[normalize-space(text())='Name']/input";
    await withTimeout(s.client.elementClear(await one(nameField)), "clear name");
    await type(nameField, name);
  }
  if (actorKey) await type(field("Per-actor override"), actorKey);
  await click(button("Save actor"));
}

const STATEMENT = "Decide which of the three vendors we should pick for the platform";
const CRITERION = "A vendor is chosen with reasons";

test("a saved configuration is stored without keys, and a typed key goes only to the keyring", async () => {
  // Known to the stand-ins, so their request log would show it whole wherever it came.
  await control("provider-keys", { provider: "claude", key: "sk-actor-only-secret" });
  await openConfig();
  await type(field("Session objective statement"), STATEMENT);
  await type(field("Add a success criterion..."), CRITERION);
  await click(button("+ Add criterion"));
  await s.exec("document.querySelector('.config-form').scrollTop = 0;");
  await screenshot(s, "config-dialog");

  // A template from the data project fills the editor.
  await click(button("+ Add actor"));
  await type(field("Search role templates"), "ciso");
  await click("//div[contains(@class,'role-template-option')][.//span[normalize-space()='CISO']]");
  assert.equal(await value(field("e.g. Claude, GPT-4o")), "CISO");
  assert.match(await value(field("Role-specific system prompt — use the search box above to browse role templates")), /^You are the CISO of this panel\./);
  assert.equal(await value("//label[normalize-space(text())='Role']/select"), "critic");
  await type(field("Per-actor override"), "sk-actor-only-secret");
  await scrollDialogTo("//div[contains(@class,'config-actor-form-wrap')]");
  await screenshot(s, "config-actor-editor");
  await click(button("Save actor"));

  await type(field("Claude (Anthropic)"), "local-claude-key");
  await scrollDialogTo("//legend[normalize-space()='API Keys']");
  await screenshot(s, "config-keys");
  await scrollDialogTo("//legend[starts-with(normalize-space(),'Session defaults')]");
  await screenshot(s, "config-defaults");

  await click(button("Use this configuration"));
  await waitUntil("the dialog to close", async () => !(await present("//h2[normalize-space()='Session configuration']")));

  const file = path.join(s.home, ".config/com.parleywick.app/session-config.json");
  await waitUntil("the stored configuration", () => existsSync(file));
  const stored = JSON.parse(readFileSync(file, "utf8")).config;
  assert.equal(stored.objective.statement, STATEMENT);
  assert.deepEqual(
    stored.actors.map((a) => a.name),
    ["Session Moderator", "CISO"],
  );
  assert.equal(stored.evaluationN, 1);
  assert.equal(stored.convergenceRatioThreshold, 0.65);
  for (const f of appFolders().flatMap(filesUnder)) {
    const bytes = readFileSync(f);
    for (const secret of ["apiKey", "local-claude-key", "sk-actor-only-secret"]) {
      assert.equal(bytes.includes(secret), false, `${secret} in ${f}`);
    }
  }

  await waitUntil("the key in the keyring", () => keyring("claude") === "local-claude-key");
  const log = await requestLog();
  assert.ok(log.includes("/rest/v1/role_templates"), "the templates were read");
  assert.equal(log.includes("local-claude-key"), false);
  assert.equal(log.includes("sk-actor-only-secret"), false);
  await s.invoke("set_api_keys", { keysMap: { claude: "" } });
});

test("an actor leaves only when the native box is answered yes", async () => {
  await openConfig();
  await addActor("Temporary");
  assert.deepEqual(await texts(".config-actor-name"), ["Session Moderator", "Temporary"]);
  await click(button("Remove Temporary"));
  await answerConfirm(false);
  await sleep(300);
  assert.deepEqual(await texts(".config-actor-name"), ["Session Moderator", "Temporary"]);
  await click(button("Remove Temporary"));
  await answerConfirm(true);
  await waitUntil("the actor to leave", async () => (await texts(".config-actor-name")).length === 1);
});

test("a stored key is revealed and copied after a fresh sign-in, and deleted after a yes", async () => {
  assert.equal((await s.invoke("set_api_keys", { keysMap: { groq: "gsk_e2e_stored" } })).ok, true);
  await openConfig();
  const groq = field("Llama (Groq)");
  await waitUntil("the stored key's mask", async () => (await value(groq)) === `gsk_${"\u2022".repeat(12)}`);
  const row = "//label[.//*[@aria-label='Llama (Groq)']]";
  await click(`${row}//button[normalize-space()='Reveal']`);
  await waitUntil("the key in clear", async () => (await value(groq)) === "gsk_e2e_stored");
  await click(`${row}//button[normalize-space()='Copy']`);
  await one(`${row}//button[normalize-space()='Copied']`);
  assert.equal(execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8" }), "gsk_e2e_stored");

  await click(`${row}//button[normalize-space()='Delete']`);
  await answerConfirm(true);
  await waitUntil("the row without a key", async () => (await value(groq)) === "");
  await waitUntil("the keyring entry to go", () => keyring("groq") === null);
});

test("an actor moves to a new seat by a pointer drag on its grip", async () => {
  await openConfig();
  await addActor("Second");
  await addActor("Third");
  await scrollDialogTo("//legend[starts-with(normalize-space(),'Actors')]");
  const rects = await s.exec(
    "return [...document.querySelectorAll('.config-actor-card .config-actor-grip')].map((g) => { const r = g.getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }; });",
  );
  const [first, , third] = rects;
  const move = (x, y, duration = 50) => ({ type: "pointerMove", duration, origin: "viewport", x, y });
  await withTimeout(
    s.client.performActions([
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          move(third.x, third.y, 0),
          { type: "pointerDown", button: 0 },
          move(third.x, third.y - 10),
          move(third.x, Math.round((third.y + first.y) / 2), 150),
          move(first.x, first.y - 4, 150),
          { type: "pause", duration: 200 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ]),
    "drag",
  );
  await s.client.releaseActions();
  await waitUntil("the new seat order", async () => (await texts(".config-actor-name"))[0] === "Third");
  assert.deepEqual(await texts(".config-actor-name"), ["Third", "Session Moderator", "Second"]);
});

test("a profile is saved, loaded and deleted at the data project, without keys", async () => {
  await openConfig();
  await type(field("Session objective statement"), STATEMENT);
  await addActor("Keyed", { actorKey: "sk-profile-secret" });
  await answerPrompt(button("Save as Profile"), "  E2E profile  ");
  await one(button("Update"));
  const log = await requestLog();
  assert.match(log, /\\"action\\":\\"create\\"/);
  assert.match(log, /\\"profile_name\\":\\"E2E profile\\"/);
  assert.equal(log.includes("sk-profile-secret"), false);
  assert.equal(log.includes("apiKey"), false);

  await withTimeout(s.client.elementClear(await one(field("Session objective statement"))), "clear statement");
  await type(field("Session objective statement"), "Something else entirely");
  await click(field("Search profiles"));
  await click("//div[@role='option'][.//span[normalize-space()='E2E profile']]");
  await one("//*[normalize-space()='Loaded: E2E profile']");
  assert.equal(await value(field("Session objective statement")), STATEMENT);
  assert.deepEqual(await texts(".config-actor-name"), ["Session Moderator", "Keyed"]);

  await click(`//fieldset[legend[normalize-space()='Session Profiles']]${button("Delete")}`);
  await answerConfirm(true);
  await waitUntil("the profile to go", async () => !(await present(button("Update"))));
  assert.match(await requestLog(), /\\"action\\":\\"delete\\"/);
});

// ---- edges of the dialog ----

const DIALOG_TITLE = "//h2[normalize-space()='Session configuration']";
const configFile = () => path.join(s.home, ".config/com.parleywick.app/session-config.json");
const storedConfig = () => JSON.parse(readFileSync(configFile(), "utf8")).config;
const element = (id) => ({ "element-6066-11e4-a52e-4f735466cecf": id });
// Select all, then delete: the keys a user presses to empty a field.
const EMPTY = "\uE009a\uE000\uE003";

async function pressKeys(...keys) {
  const actions = keys.flatMap((k) => [...k].map((value) => ({ type: "keyDown", value })));
  const releases = keys.flatMap((k) => [...k].reverse().map((value) => ({ type: "keyUp", value })));
  await withTimeout(
    s.client.performActions([{ type: "key", id: "keyboard", actions: [...actions, ...releases] }]),
    "keys",
  );
  await s.client.releaseActions();
}
const TAB = "\uE004";
const SHIFT_TAB = "\uE008\uE004";

async function acceptDialog() {
  await click(button("Use this configuration"));
  await waitUntil("the dialog to close", async () => !(await present(DIALOG_TITLE)));
}

/** Stores the configuration and signs in again, so that the window reads it as at a start. */
let signIns = 0;
async function signInWith(config) {
  assert.equal((await s.invoke("save_session_config", { config })).ok, true);
  await click(button("Sign Out"));
  await one(button("Sign Back In"));
  const token = `desktop-again-${++signIns}`;
  await control("tokens", { sessionToken: token });
  await signIn(s, token);
  await one(button("Config"));
}

const storedActor = (id, name, role) => ({
  id,
  name,
  provider: "claude",
  model: "claude-sonnet-4-6",
  role,
  status: "active",
  color: "#E8A87C",
  isVotingMember: true,
  canRaisePointOfInformation: false,
});

test("a stored configuration of the wrong shape opens the window, and Config and Sign Out work", async () => {
  for (const [actors, names] of [
    [[null], []],
    [{}, ["Session Moderator"]],
    [[{ id: "a", name: { first: "Ada" }, role: "moderator" }, 7], ["Unnamed"]],
  ]) {
    await signInWith({ objective: { statement: STATEMENT }, actors });
    await openConfig();
    assert.deepEqual(await texts(".config-actor-name"), names, JSON.stringify(actors));
    assert.equal(await value(field("Session objective statement")), STATEMENT);
    await click(button("Cancel"));
    await waitUntil("the dialog to close", async () => !(await present(DIALOG_TITLE)));
  }
  assert.equal(await present("//*[normalize-space()='Something went wrong in this window.']"), false);
  await screenshot(s, "config-stored-wrong-shape");
  await click(button("Sign Out"));
  await one(button("Sign Back In"));
});

test("two stored actors of one id show as two rows, and removing one leaves the other", async () => {
  await signInWith({ actors: [storedActor("same", "Ada", "moderator"), storedActor("same", "Bea", "critic")] });
  await openConfig();
  assert.deepEqual(await texts(".config-actor-name"), ["Ada", "Bea"]);
  await click(button("Remove Bea"));
  assert.equal(await answerConfirm(true), "Parleywick");
  await waitUntil("one actor to leave", async () => (await texts(".config-actor-name")).length === 1);
  assert.deepEqual(await texts(".config-actor-name"), ["Ada"]);
});

test("the page's prompt box is the application's own, and its answer arrives", async () => {
  await openConfig();
  await type(field("Add a success criterion..."), CRITERION);
  await click(button("+ Add criterion"));
  const edit = `//li[contains(@class,'ground-rule-item')][contains(normalize-space(),${lit(CRITERION)})]${button("Edit")}`;
  assert.equal(await answerPrompt(edit, "A vendor is chosen with written reasons"), "Parleywick");
  await one("//*[normalize-space()='1. A vendor is chosen with written reasons']");
  await answerPrompt(`//li[contains(@class,'ground-rule-item')]${button("Edit")}`, null);
  await one("//*[normalize-space()='1. A vendor is chosen with written reasons']");
});

test("number fields store what was typed: emptied, a leading minus, a decimal point", async () => {
  await signInWith({
    objective: { id: "", statement: STATEMENT, successCriteria: [CRITERION], isMet: false },
    actors: [storedActor("m", "Ada", "moderator"), storedActor("d", "Bea", "critic")],
  });
  await openConfig();
  await type(field("Turn delay (ms)"), EMPTY);
  assert.equal(await value(field("Turn delay (ms)")), "");
  await acceptDialog();
  await waitUntil("an emptied delay stored as 0", () => storedConfig().turnDelayMs === 0);

  await openConfig();
  // Separate presses: the driver drops the keys that follow a released modifier in one call.
  await type(field("Turn delay (ms)"), EMPTY);
  await type(field("Turn delay (ms)"), "-5");
  await type(field("Consensus sensitivity"), EMPTY);
  await type(field("Consensus sensitivity"), "0.7");
  assert.equal(await value(field("Turn delay (ms)")), "-5");
  assert.equal(await value(field("Consensus sensitivity")), "0.7");
  await acceptDialog();
  await waitUntil("-5 and 0.7 stored", () => {
    const { turnDelayMs, convergenceRatioThreshold } = storedConfig();
    return turnDelayMs === -5 && convergenceRatioThreshold === 0.7;
  });
});

test("a failed check's message is on screen after a press at the top", async () => {
  await openConfig();
  await s.exec("document.querySelector('.config-form').scrollTop = 0;");
  await type(field("Session objective statement"), "Too short\uE007");
  const alert = await one("//*[@role='alert']");
  const inView = () =>
    s.exec(
      `const r = arguments[0].getBoundingClientRect();
       const f = document.querySelector('.config-form').getBoundingClientRect();
       return r.top >= f.top && r.bottom <= f.bottom && r.bottom <= window.innerHeight;`,
      element(alert),
    );
  await waitUntil("the message in view", inView);
  await screenshot(s, "config-check-failed");
});

test("the open dialog holds the keyboard and gives it back to Config on closing", async () => {
  const focused = () =>
    s.exec(
      "const a = document.activeElement; return { inDialog: !!a.closest('.config-modal-overlay'), name: a.getAttribute('aria-label') || a.textContent.trim() };",
    );
  await openConfig();
  assert.equal((await focused()).inDialog, true);
  await s.exec("document.querySelector('.config-modal-actions button[type=submit]').focus();");
  await pressKeys(TAB);
  assert.deepEqual(await focused(), { inDialog: true, name: "Close" });
  await pressKeys(SHIFT_TAB);
  assert.deepEqual(await focused(), { inDialog: true, name: "Use this configuration" });
  await click(button("Cancel"));
  await waitUntil("the focus back on Config", async () => (await focused()).name === "Config");
});
