// Edges of the configuration dialog through the real window: stored
// configurations of the wrong shape or with a repeated actor id, numbers as
// typed, the failed check's message in view, the keyboard held by the dialog,
// and the application's own prompt box.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { control, screenshot, signIn, waitUntil } from "./harness.mjs";
import { pressKeys } from "./session-fixture.mjs";
import {
  configSuite,
  STATEMENT,
  CRITERION,
  lit,
  button,
  field,
  present,
  one,
  click,
  type,
  value,
  texts,
  openConfig,
  answerConfirm,
  answerPrompt,
  s,
} from "./config-page.mjs";

configSuite();

const DIALOG_TITLE = "//h2[normalize-space()='Session configuration']";
const configFile = () => path.join(s.home, ".config/com.parleywick.app/session-config.json");
const storedConfig = () => JSON.parse(readFileSync(configFile(), "utf8")).config;
const element = (id) => ({ "element-6066-11e4-a52e-4f735466cecf": id });
// Select all, then delete: the keys a user presses to empty a field.
const EMPTY = "\uE009a\uE000\uE003";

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
  await signInWith({
    actors: [storedActor("same", "Ada", "moderator"), storedActor("same", "Bea", "critic")],
  });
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
    objective: {
      id: "",
      statement: STATEMENT,
      successCriteria: [CRITERION],
      isMet: false,
    },
    actors: [storedActor("m", "Ada", "moderator"), storedActor("d", "Bea", "critic")],
  });
  await openConfig();
  await type(field("Turn delay (ms)"), EMPTY);
  await waitUntil("the emptied delay", async () => (await value(field("Turn delay (ms)"))) === "");
  await acceptDialog();
  await waitUntil("an emptied delay stored as 0", () => storedConfig().turnDelayMs === 0);

  await openConfig();
  // Separate presses: the driver drops the keys that follow a released modifier in one call.
  await type(field("Turn delay (ms)"), EMPTY);
  await type(field("Turn delay (ms)"), "-5");
  await type(field("Consensus sensitivity"), EMPTY);
  await type(field("Consensus sensitivity"), "0.7");
  await waitUntil("the typed numbers", async () => {
    const typed = [await value(field("Turn delay (ms)")), await value(field("Consensus sensitivity"))];
    return typed[0] === "-5" && typed[1] === "0.7";
  });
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
       const seen = (y) => arguments[0].contains(document.elementFromPoint(r.left + r.width / 2, y));
       return r.top >= f.top && r.bottom <= f.bottom && seen(r.top + 2) && seen(r.bottom - 2);`,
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
  // The focus moves in after the dialog's first paint, and each key press reaches the page through the display.
  const focusOn = (name) => async () => {
    const now = await focused();
    return now.inDialog && (name === undefined || now.name === name);
  };
  await openConfig();
  await waitUntil("the focus in the dialog", focusOn());
  await s.exec("document.querySelector('.config-modal-actions button[type=submit]').focus();");
  await pressKeys(s, TAB);
  await waitUntil("Tab round to Close", focusOn("Close"));
  await pressKeys(s, SHIFT_TAB);
  await waitUntil("Shift+Tab back to the last button", focusOn("Use this configuration"));
  await click(button("Cancel"));
  await waitUntil("the focus back on Config", async () => (await focused()).name === "Config");
});
