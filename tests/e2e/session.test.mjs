// A deliberation through the real window against the stand-ins: Start with a
// stored configuration, Step, a scripted provider failure, Auto, Pause, Resume,
// End with its closing synthesis, History, and the six exports written through
// the real GTK save dialog.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  AUTH_TOKEN_ENTRY,
  STANDINS,
  afterLater,
  control,
  keyring,
  launch,
  requestsTo,
  running,
  screenshot,
  signIn,
  startStandins,
  waitUntil,
  withTimeout,
} from "./harness.mjs";
import { answerSaveDialog, click, deliberation, enabled, envWithStoredConfig, textOf } from "./session-fixture.mjs";
import { descendants } from "../../bench/proc.mjs";

const requests = () => requestsTo();
const countOf = async (suffix) => (await requestsTo(suffix)).length;

// The ended session that the export unit tests write, and the files they pin.
const exportFixture = JSON.parse(
  readFileSync(new URL("../../ui/features/session/export-fixture.json", import.meta.url), "utf8"),
);

const CONFIG = {
  objective: {
    id: "obj-1",
    statement: "Agree on one practical plan for crossing the river before the spring floods arrive",
    successCriteria: ["Every participant accepts the same crossing plan"],
    isMet: false,
  },
  actors: [
    { id: "mod", name: "Mira", provider: "claude", model: "claude-sonnet-4-6", role: "moderator", status: "active", color: "#E8A87C", isVotingMember: false, canRaisePointOfInformation: false },
    { id: "ada", name: "Ada", provider: "openai", model: "gpt-4o", role: "deliberator", status: "active", color: "#74AA9C", isVotingMember: true, canRaisePointOfInformation: false },
    { id: "bo", name: "Bo", provider: "mistral", model: "mistral-large-latest", role: "critic", status: "active", color: "#FF7000", isVotingMember: true, canRaisePointOfInformation: false },
  ],
  turnDelayMs: 300,
  maxRounds: 12,
  robertsRulesEnabled: true,
};

const view = screenshot;

// A signed-in window on a stored configuration, with the provider keys, Start offered.
async function openAt(config) {
  await control("reset", {});
  const ctx = envWithStoredConfig(config);
  const s = await launch(ctx);
  try {
    for (const provider of ["claude", "openai", "mistral"]) {
      const r = await s.invoke("set_api_keys", { keysMap: { [provider]: `local-${provider}-key` } });
      assert.equal(r.ok, true, JSON.stringify(r));
    }
    await signIn(s);
    await waitUntil("Start is offered", () => enabled(s, "Start"), 20000);
  } catch (e) {
    await s.close();
    throw e;
  }
  return { s, ctx };
}

let standins;
before(async () => {
  standins = await startStandins();
});
after(async () => {
  await standins?.stop();
});

test("a session from Start to the exports", { skip: !STANDINS && "stand-ins not built" }, async () => {
  const { s, ctx } = await openAt(CONFIG);
  try {
    assert.match(
      await textOf(s, ".token-estimate"),
      /^~72,000 tokens, est\. \$0\.41 across 3 actors over up to 12 rounds/,
    );
    await view(s, "session-idle-estimate");

    // Start creates the session and runs no turn.
    await click(s, "Start");
    await waitUntil("the session runs", () => enabled(s, "Step"));
    assert.equal(await countOf("/next-turn"), 0);
    assert.equal(await textOf(s, ".token-estimate"), null);

    // Step: Ada's turn is evaluated and counted.
    await click(s, "Step");
    await waitUntil("the first contribution's tokens", async () => /^Tokens: /.test(await textOf(s, ".token-counter")));
    assert.equal(await countOf("/evaluate-contribution"), 1);
    await view(s, "session-running");

    // Bo's provider fails once: the failure is reported and the loop advances.
    await control("script", { path: "/mistral/v1/chat/completions", status: 503, times: 1 });
    await click(s, "Step");
    await waitUntil("the provider-failure notice", async () =>
      (await textOf(s, ".turn-error-detail")) === "Bo: provider error (1/3). Advancing to next actor.",
    );
    const report = (await requests()).find((r) => r.path.endsWith("/provider-failure"));
    assert.equal(JSON.parse(report.body).actorId, "bo");
    await view(s, "session-provider-failure");

    // Auto takes several turns on its own.
    const before = await countOf("/next-turn");
    await click(s, "Auto");
    await waitUntil("three turns on auto", async () => (await countOf("/next-turn")) >= before + 3, 30000);
    await view(s, "session-auto");

    // Pause stops auto mode; Resume runs no turn: no turn begins after the pause request. The proof
    // that none came is the history list, which the service holds for several turn delays and which
    // runs beside the turns: once it shows, a turn begun after the pause or the resume would be logged.
    await click(s, "Pause");
    await waitUntil("paused", async () => (await textOf(s, ".turn-indicator"))?.startsWith("Paused"));
    await click(s, "Resume");
    await waitUntil("running again", () => enabled(s, "Step"));
    await control("script", { path: "/api/session/list", method: "GET", delayMs: 4 * CONFIG.turnDelayMs });
    await click(s, "History");
    const log = await afterLater(
      "the held history list",
      async () => (await textOf(s, ".history-menu")) !== null,
      () => requestsTo(),
    );
    const sincePause = log.slice(log.findLastIndex((r) => r.path.endsWith("/pause")));
    assert.deepEqual(
      sincePause.filter((r) => r.path.endsWith("/next-turn")),
      [],
      "no turn after the pause",
    );
    await click(s, "Close");

    // End runs the closing synthesis.
    await click(s, "End");
    await waitUntil("ended", async () => (await textOf(s, ".turn-indicator"))?.startsWith("Session ended"));
    assert.equal(await countOf("/closing-synthesis"), 1);
    const ended = (await requests()).find((r) => r.path.endsWith("/end"));
    assert.equal(JSON.parse(ended.body).reason, "human_termination");
    await view(s, "session-ended");

    // Copy reads "Done" once the clipboard has taken the summary.
    await click(s, "Copy");
    await waitUntil("Copy is done", () => enabled(s, "Done"));

    // A second session, then History reopens the first, answered as the ended session of the export fixture.
    await click(s, "Start");
    await waitUntil("the second session runs", () => enabled(s, "Step"));
    await control("script", { path: "/api/session/sess-000001/state", method: "GET", json: exportFixture.state });
    await click(s, "History");
    await waitUntil("the history list", async () => (await textOf(s, ".history-menu")) !== null);
    await view(s, "session-history");
    const first = await s.client.findElement("xpath", "//button[starts-with(normalize-space(.), 'sess-000001... (ended)')]");
    await s.client.elementClick(Object.values(first)[0]);
    await waitUntil("the first session shows again", async () =>
      (await textOf(s, ".turn-indicator"))?.startsWith("Session ended"),
    );

    // Every export through the real save dialog, read back from disk.
    const out = mkdtempSync(path.join(ctx.home, "exports-"));
    const entries = [
      ["Markdown (.md)", "md"],
      ["PDF (.pdf)", "pdf"],
      ["Word (.docx)", "docx"],
      ["CSV (.csv)", "csv"],
      ["Text (.txt)", "txt"],
      ["JSON (.json)", "json"],
    ];
    for (const [entry, ext] of entries) {
      const file = path.join(out, `transcript.${ext}`);
      await click(s, "Export");
      await click(s, entry);
      await answerSaveDialog(file);
      await waitUntil(`${ext} is written`, () => existsSync(file) && statSync(file).size > 0);
    }
    const read = (ext) => readFileSync(path.join(out, `transcript.${ext}`));
    // Whole files, byte for byte as the unit tests pin them.
    for (const ext of ["md", "csv", "txt"]) {
      assert.equal(read(ext).toString("utf8"), exportFixture.files[ext].join("\n"), `the ${ext} file`);
    }
    assert.deepEqual(JSON.parse(read("json").toString()), exportFixture.state);
    assert.equal(read("pdf").subarray(0, 5).toString(), "%PDF-");
    assert.deepEqual([...read("docx").subarray(0, 4)], [0x50, 0x4b, 0x03, 0x04]);
  } finally {
    await s.close();
  }
});

// The LLM calls that reached the stand-in providers.
const providerCalls = async () =>
  (await requests()).filter((r) => /^\/(openai|anthropic|mistral|gemini)\//.test(r.path)).length;
const autoPressed = (s) =>
  s.exec(
    "const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Auto');" +
      "return b ? b.getAttribute('aria-pressed') : null;",
  );
const skip = !STANDINS && "stand-ins not built";

test("a deliberation at its edges: a double Start, Step during the retry, an inquiry of null", { skip }, async () => {
  const { s } = await openAt(CONFIG);
  try {
    // A double click on Start, the creation slow enough for the second click to land while the first is under way.
    await control("script", { method: "POST", path: "/api/session/create", delayMs: 800, times: 2 });
    const start = await s.client.findElement("xpath", "//button[normalize-space(.)='Start']");
    const press = [
      { type: "pointerDown", button: 0 },
      { type: "pointerUp", button: 0 },
    ];
    await s.client.performActions([
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin: start, x: 0, y: 0 },
          ...press,
          { type: "pause", duration: 80 },
          ...press,
        ],
      },
    ]);
    await s.client.releaseActions();
    await waitUntil("the session runs", () => enabled(s, "Step"));
    assert.equal(await countOf("/api/session/create"), 1);

    // Step pressed while the quality-check retry is pending takes the one turn.
    const evaluation = "/api/session/*/evaluate-contribution";
    const finding = { passed: false, injection: true, finding: "Too thin." };
    await control("script", { method: "POST", path: evaluation, json: finding });
    await click(s, "Step");
    await waitUntil("the quality-check notice", async () =>
      (await textOf(s, ".turn-error-detail")) === "Quality check: Too thin.",
    );
    await click(s, "Step");
    // The page runs its timers in order: one set now for the retry's 2000 ms fires after the retry would have.
    const turnsAndCalls = await afterLater(
      "a page timer set behind the retry",
      () => s.exec("return new Promise((done) => setTimeout(() => done(true), 2000));"),
      async () => {
        await waitUntil("the turn is over", () => enabled(s, "Step"));
        return [await countOf("/next-turn"), await providerCalls()];
      },
    );
    assert.deepEqual(turnsAndCalls, [2, 2]);

    // An evaluation whose inquiry list holds null: the contribution shows and no error does.
    await control("script", { method: "POST", path: evaluation, merge: { inquiries: [null] } });
    await click(s, "Step");
    await waitUntil("Bo's contribution in the transcript", async () =>
      (await textOf(s, ".chat-stream"))?.includes("[mistral/mistral-large-latest;"),
    );
    await waitUntil("the turn is over", () => enabled(s, "Step"));
    assert.equal(await textOf(s, ".turn-error-detail"), null);
  } finally {
    await s.close();
  }
});

test("Auto stops at a human's turn and one press goes on after the contribution", { skip }, async () => {
  const human = {
    id: "hana",
    name: "Hana",
    provider: "human",
    model: "",
    role: "deliberator",
    status: "active",
    color: "#E6C75D",
    isVotingMember: true,
    canRaisePointOfInformation: true,
  };
  const { s } = await openAt({ ...CONFIG, actors: [...CONFIG.actors.slice(0, 2), human] });
  try {
    await click(s, "Start");
    await waitUntil("the session runs", () => enabled(s, "Step"));
    await click(s, "Auto");
    await waitUntil("Hana's turn", async () => (await textOf(s, ".turn-indicator"))?.startsWith("Turn: Hana"));
    await waitUntil("Auto shows off", async () => (await autoPressed(s)) === "false");
    const calls = await providerCalls();
    assert.equal(calls, 1);
    const box = Object.values(await s.client.findElement("xpath", "//textarea[@aria-label='Contribution of Hana']"))[0];
    // The pointer leaves Auto, so the picture shows the button as it is, not as hovered.
    await s.client.elementClick(box);
    await view(s, "session-auto-human-turn");
    await s.client.elementSendKeys(box, "Ferry first, then a bridge.");
    await click(s, "Submit");
    await waitUntil("Hana's contribution", async () => (await countOf("/moderator/contribute")) === 1);
    await waitUntil("Ada's turn again", async () => (await textOf(s, ".turn-indicator"))?.startsWith("Turn: Ada"));

    await click(s, "Auto");
    await waitUntil("a turn on the one press", async () => (await providerCalls()) > calls);
    assert.equal(await autoPressed(s), "true");
    await click(s, "Pause");
  } finally {
    await s.close();
  }
});

test("closing the window in the middle of a turn signs out, here and at the account service once, and leaves the deliberation running", { skip }, async () => {
  const { s } = await openAt(CONFIG);
  const app = descendants(s.driver.pid).find((p) => p.comm === "parleywick")?.pid;
  const ADA = "/openai/v1/chat/completions";
  try {
    assert.ok(app, "the program's process");
    await click(s, "Start");
    await waitUntil("the session runs", () => enabled(s, "Step"));
    // Ada's call is held at the provider: the window closes with her turn under way.
    await control("script", { path: ADA, hang: true });
    await click(s, "Step");
    await waitUntil("Ada's call is under way", async () => (await countOf(ADA)) === 1);
    const [turn] = await requestsTo("/next-turn");
    assert.equal(keyring(AUTH_TOKEN_ENTRY), "local-desktop-token", "signed in");

    await withTimeout(s.client.closeWindow(), "close window").catch(() => {});
    // Once the program has ended, nothing more of it can reach the stand-ins.
    const log = await afterLater("the program ends", () => !running(app), () => requestsTo(), 20000);
    const terminates = log.filter((r) => r.path === "/api/auth/desktop-terminate");
    assert.equal(terminates.length, 1);
    assert.equal(JSON.parse(terminates[0].body).token, "local-desktop-token");
    assert.equal(keyring(AUTH_TOKEN_ENTRY), null, "signed out here: the token has left the keychain");
    // The session on the service is left as it was: nothing ends it at close.
    assert.deepEqual(log.filter((r) => r.path.endsWith("/end")), []);
    // Asked with the token signed in again, since the sign-out has ended it.
    await control("tokens", { sessionToken: "local-desktop-token" });
    const sessionPath = turn.path.replace(/\/next-turn$/, "");
    assert.equal((await deliberation("GET", `${sessionPath}/state`)).status, "running");
  } finally {
    // Lets the held call go; stand-ins that are gone hold nothing.
    await control("release", {}).catch(() => {});
    await s.close();
  }
});
