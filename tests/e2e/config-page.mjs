// The configuration dialog's page as a user finds it (by the texts on buttons,
// labels and fields), the native boxes that it opens, and the set-up that its
// tests share: the stand-ins for the file, a fresh signed-in window per test.
import { execFileSync } from "node:child_process";
import { after, afterEach, before, beforeEach } from "node:test";
import { control, launch, signIn, startStandins, waitUntil, withTimeout } from "./harness.mjs";

export const STATEMENT = "Decide which of the three vendors we should pick for the platform";
export const CRITERION = "A vendor is chosen with reasons";

/** The window of the running test. */
export let s;

export function configSuite() {
  let standins;
  before(async () => {
    standins = await startStandins();
  });
  after(async () => {
    await standins?.stop();
  });
  beforeEach(async () => {
    await control("reset", {});
    s = await launch();
    await signIn(s);
    await waitUntil("the window's layout", () => present(button("Config")), 20000);
  });
  afterEach(async () => {
    await s?.close();
    s = null;
  });
}

export const requestLog = async () => JSON.stringify((await control("requests")).requests);

// ---- the page, found as a user would: by the texts on buttons, labels and fields ----

export const lit = (text) => (text.includes('"') ? `'${text}'` : `"${text}"`);
export const button = (name) => `//button[normalize-space()=${lit(name)} or @aria-label=${lit(name)}]`;
export const field = (label) =>
  `//label[normalize-space(text())=${lit(label)}]//*[self::input or self::select or self::textarea] | //*[@aria-label=${lit(label)} or @placeholder=${lit(label)}]`;

export async function find(xpath) {
  const found = await withTimeout(s.client.findElements("xpath", xpath), `find ${xpath}`);
  return found.map((e) => Object.values(e)[0]);
}
export async function present(xpath) {
  return (await find(xpath).catch(() => [])).length > 0;
}
export async function one(xpath) {
  let ids = [];
  await waitUntil(`element ${xpath}`, async () => (ids = await find(xpath)).length > 0);
  return ids[0];
}
export async function click(xpath) {
  const id = await one(xpath);
  await s.exec("arguments[0].scrollIntoView({ block: 'center' });", {
    "element-6066-11e4-a52e-4f735466cecf": id,
  });
  await withTimeout(s.client.elementClick(id), `click ${xpath}`);
}
export async function type(xpath, text) {
  await withTimeout(s.client.elementSendKeys(await one(xpath), text), `type into ${xpath}`);
}
export async function value(xpath) {
  return withTimeout(s.client.getElementProperty(await one(xpath), "value"), `value of ${xpath}`);
}
export const texts = (selector) =>
  s.exec("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);", selector);

export async function openConfig() {
  await click(button("Config"));
  await one("//h2[normalize-space()='Session configuration']");
}

export async function scrollDialogTo(xpath) {
  await s.exec("arguments[0].scrollIntoView({ block: 'start' });", {
    "element-6066-11e4-a52e-4f735466cecf": await one(xpath),
  });
}

// ---- the native confirmation box: a GTK window of its own ----

export const xdo = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
// The visible windows that match the criteria, none where nothing matches.
export const search = (...criteria) => {
  try {
    return xdo("search", "--onlyvisible", ...criteria).split("\n").filter(Boolean);
  } catch {
    return []; // none matched
  }
};
export const visibleWindows = () => search("--name", ".");
// Every visible window of one process, titled or not, in a fixed order.
export const windowsOf = (pid) => search("--pid", String(pid), "--name", ".*").sort();

export async function nativeBox() {
  let box;
  await waitUntil("the native box", () => {
    box = visibleWindows().find((id) => !/Geometry: 1100x780/.test(xdo("getwindowgeometry", id)));
    return box !== undefined;
  });
  xdo("windowfocus", "--sync", box);
  return box;
}

export async function closeBox(box, key) {
  xdo("key", key);
  await waitUntil("the box to close", () => !visibleWindows().includes(box));
}

/** Answers the native confirmation box; its title. */
export async function answerConfirm(yes) {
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
export async function answerPrompt(xpath, text) {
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
