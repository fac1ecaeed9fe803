// The configuration dialog through the real window: the stored configuration,
// provider keys in the keyring, the native confirmation box, the clipboard, a
// real pointer drag, and the data project's templates and profiles.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { afterLater, control, screenshot, withTimeout, waitUntil } from "./harness.mjs";
import {
  configSuite,
  STATEMENT,
  CRITERION,
  requestLog,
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
  scrollDialogTo,
  answerConfirm,
  answerPrompt,
  nativeBox,
  s,
} from "./config-page.mjs";

configSuite();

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

test("a saved configuration is stored without keys, and a typed key goes only to the keyring", async () => {
  // Known to the stand-ins, so their request log would show it whole wherever it came.
  await control("provider-keys", {
    provider: "claude",
    key: "sk-actor-only-secret",
  });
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
  await waitUntil("the template in the editor", async () => (await value(field("e.g. Claude, GPT-4o"))) === "CISO");
  assert.match(
    await value(field("Role-specific system prompt — use the search box above to browse role templates")),
    /^You are the CISO of this panel\./,
  );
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
  await waitUntil(
    "the dialog to close",
    async () => !(await present("//h2[normalize-space()='Session configuration']")),
  );

  const file = path.join(s.home, ".config/com.parleywick.app/session-config.json");
  await waitUntil("the stored configuration", () => existsSync(file));
  const stored = JSON.parse(readFileSync(file, "utf8")).config;
  // Values made at the save (ids, the rules text) are taken as found when they have their form.
  const like = (found, form) => (typeof found === "string" && form.test(found) ? found : `a string like ${form}`);
  assert.deepEqual(stored, {
    sessionId: like(stored.sessionId, /^session-\d+$/),
    objective: {
      id: like(stored.objective.id, /^obj-\d+$/),
      statement: STATEMENT,
      successCriteria: [CRITERION],
      isMet: false,
    },
    actors: [
      {
        id: like(stored.actors[0]?.id, /^actor-mod-\d+$/),
        name: "Session Moderator",
        provider: "claude",
        model: "claude-sonnet-4-6",
        role: "moderator",
        status: "active",
        color: "#E8A87C",
        isVotingMember: false,
        canRaisePointOfInformation: false,
      },
      {
        id: like(stored.actors[1]?.id, /^actor-\d+$/),
        name: "CISO",
        provider: "claude",
        model: "",
        role: "critic",
        status: "active",
        color: "#E8A87C",
        systemPrompt:
          "You are the CISO of this panel. You judge proposals by the risk they add to the organisation: threat " +
          "exposure, data protection, incident response and the cost of controls. Push back on vague claims, state " +
          "your assumptions, and end each contribution with the one question you most need answered.",
        isVotingMember: true,
        canRaisePointOfInformation: false,
      },
    ],
    evaluationN: 1,
    turnDelayMs: 6000,
    maxInjectionRetries: 3,
    requireHumanTermination: false,
    robertsRulesEnabled: true,
    robertsRulesEmbedded: like(stored.robertsRulesEmbedded, /^\nROBERTS RULES OF ORDER — MOOTHALL REFERENCE\n[^]+\n$/),
    customGroundRules: [],
    inquiryMode: "none",
    maxInquiriesPerTurn: 2,
    minRoundsBeforeConsensus: 3,
    maxRounds: 15,
    supabaseUrl: "",
    supabaseAnonKey: "",
    convergenceRatioThreshold: 0.65,
    conflictCeilingRatio: 0.3,
  });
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
  await waitUntil("the new actor's card", async () => (await texts(".config-actor-name")).includes("Temporary"));
  assert.deepEqual(await texts(".config-actor-name"), ["Session Moderator", "Temporary"]);
  await click(button("Remove Temporary"));
  await answerConfirm(false);
  // Asking again proves the first answer was handled: a removal after it would show by now.
  await click(button("Remove Temporary"));
  const names = await afterLater("the second question", async () => (await nativeBox()) !== undefined, () =>
    texts(".config-actor-name"),
  );
  assert.deepEqual(names, ["Session Moderator", "Temporary"]);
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
  assert.equal(
    execFileSync("xclip", ["-o", "-selection", "clipboard"], {
      encoding: "utf8",
    }),
    "gsk_e2e_stored",
  );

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
  const move = (x, y, duration = 50) => ({
    type: "pointerMove",
    duration,
    origin: "viewport",
    x,
    y,
  });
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
