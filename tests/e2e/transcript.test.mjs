// The transcript and its side panels through the real window: a running
// session driven over the stand-ins' own API is resumed by the window, shown
// with its footers, badges, pills and audit log, and the window's status
// change, human contribution and moderator command reach the stand-ins.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { STANDINS, freshEnv, launch, screenshot, signIn, startStandins, waitUntil } from "./harness.mjs";
import { control, deliberation, el, longState, poolEntry, sessionConfig, storeConfig } from "./session-fixture.mjs";

let standins;
before(async () => {
  standins = await startStandins();
});
after(async () => {
  await standins?.stop();
});

// Plays the first round over HTTP: a retried contribution, a consensus signal,
// the human's word and the round's synthesis.
async function playFirstRound() {
  const { sessionId } = await deliberation("POST", "/api/session/create", {
    config: sessionConfig,
    apiKeys: {},
    userId: "desktop-user",
  });
  const at = (rest) => `/api/session/${sessionId}/${rest}`;
  const turn = async (text, total, durationMs) => {
    const next = await deliberation("POST", at("next-turn"));
    await deliberation("POST", at("evaluate-contribution"), {
      actorId: next.actorId,
      contributionText: text,
      tokenCount: {
        prompt: Math.ceil(total / 2),
        completion: Math.floor(total / 2),
        total,
      },
      durationMs,
    });
    return next.actorId;
  };
  assert.equal(await turn("", 50, 10), "alice"); // empty: an injection and a retry
  assert.equal(await turn("A shared calendar solves the scheduling problem.", 1234, 1500), "alice");
  assert.equal(await turn("I agree with Alice. [CONSENSUS]", 2100, 999), "bob");
  assert.equal((await deliberation("POST", at("next-turn"))).isHuman, true);
  await deliberation("POST", at("moderator/contribute"), {
    actorId: "hana",
    text: "Fine by me.",
  });
  await deliberation("POST", at("round-synthesis"), {
    evaluationText: "ROUND ONE SYNTHESIS",
    roundNumber: 1,
  });
  return sessionId;
}

// What the window shows, read the way a user reads it.
const readWindow = (s) =>
  s.exec(`
    const text = (root, sel) => root.querySelector(sel)?.textContent ?? null;
    const log = document.querySelector('[role="log"][aria-label="Transcript"]');
    return {
      bubbles: log ? [...log.querySelectorAll(".chat-bubble")].map((b) => ({
        name: text(b, ".chat-bubble-name"),
        role: text(b, ".chat-bubble-role"),
        badge: text(b, ".vesk-badge"),
        footer: [...b.querySelectorAll(".chat-bubble-footer > span")].map((x) => x.textContent),
        content: text(b, ".chat-bubble-content"),
      })) : [],
      system: [...document.querySelectorAll(".chat-bubble-system")].map((b) => text(b, ".chat-system-label") + ": " + text(b, ".chat-system-content")),
      transcript: log?.textContent ?? "",
      pills: [...document.querySelectorAll(".termination-gate .gate-pill")].map((p) => p.textContent),
      audit: [...document.querySelectorAll(".audit-record-top")].map((r) => r.textContent),
      auditCount: text(document, ".audit-log-count"),
      scoreboard: text(document, '[aria-label="Scoreboard"]'),
      input: !!document.querySelector('textarea[placeholder="Type your contribution..."]'),
      // Markup in what was said must stay text: no element of it may appear.
      markup: log ? [...log.querySelectorAll("b, img")].map((e) => e.tagName) : [],
    };`);

async function requestsTo(suffix) {
  const { requests } = await control("requests");
  return requests
    .filter((r) => r.method === "POST" && r.path.endsWith(suffix))
    .map((r) => JSON.parse(r.body || "null"));
}

async function pickTheme(s, value) {
  await s.client.elementClick(await el(s, `//select[@title='Chat area theme']/option[@value='${value}']`));
  await waitUntil(`theme ${value}`, () => s.exec(`return !!document.querySelector(".chat-theme-${value}");`));
}

test(
  "a resumed session's transcript and panels, and the window's own actions",
  { skip: !STANDINS && "stand-ins not built" },
  async () => {
    await control("reset", {});
    const sessionId = await playFirstRound();
    const s = await launch(freshEnv());
    try {
      await storeConfig(s);
      await signIn(s);
      // The scoreboard loads on its own, after the transcript.
      await waitUntil(
        "the resumed transcript and scoreboard",
        async () => {
          const shown = await readWindow(s);
          return shown.bubbles.length >= 4 && shown.scoreboard !== null;
        },
        20000,
      );
      const view = await readWindow(s);
      // Token counts are grouped as in the control bar, also under this run's POSIX locale.

      const alice = view.bubbles.find((b) => b.name === "Alice" && b.role === "deliberator");
      assert.deepEqual(alice, {
        name: "Alice",
        role: "deliberator",
        badge: "Verified",
        footer: ["1.5s", "1,234 tok", "Attempt 2"],
        content: "A shared calendar solves the scheduling problem.",
      });
      const bob = view.bubbles.find((b) => b.name === "Bob");
      assert.deepEqual(bob.footer, ["999ms", "2,100 tok"]);
      assert.equal(bob.role, "critic");
      assert.ok(view.bubbles.some((b) => b.role === "injection" && b.name === "Alice"));
      assert.ok(view.bubbles.some((b) => b.name === "Hana" && b.content === "Fine by me." && b.footer.length === 0));
      assert.ok(view.system.some((t) => t.startsWith("System: Session started")));
      assert.ok(!view.transcript.includes("ROUND ONE SYNTHESIS"), "round evaluations stay hidden");

      assert.equal(view.pills.length, 5);
      assert.deepEqual(view.pills.slice(0, 3), ["CONS", "ELIG", "CONF"]);
      assert.match(view.pills[3], /^AGR:\d+$/);
      assert.ok(view.audit.includes("Session Started — " + sessionConfig.objective.statement));
      assert.ok(view.audit.some((r) => r === "Content verified — Verified"));
      assert.ok(!view.audit.some((r) => r.includes("CBRP")), "convergence bookkeeping is not listed");
      assert.ok(Number(view.auditCount) > view.audit.length, "hidden records still count");
      assert.match(view.scoreboard, /Contributions3/);
      assert.ok(view.input, "the active human has an input box");

      for (const theme of ["light", "almost-dark", "dark"]) {
        await pickTheme(s, theme);
        await screenshot(s, `transcript-${theme}`);
      }
      await s.client.elementClick(await el(s, "//button[@title='Click to expand/collapse']"));
      await screenshot(s, "panels");
      await s.client.elementClick(await el(s, "//button[@title='Click to expand/collapse']"));

      // A status change reaches the stand-in, and the refreshed audit log shows it.
      await s.client.elementClick(await el(s, "//select[@aria-label='Status of Bob']/option[@value='muted']"));
      await waitUntil("the status change", async () => (await requestsTo(`/actor/bob/status`)).length > 0);
      assert.deepEqual(await requestsTo(`/api/session/${sessionId}/actor/bob/status`), [{ status: "muted" }]);
      await waitUntil("the status change in the audit log", async () =>
        (await readWindow(s)).audit.some((r) => r.startsWith("Status Change — Bob: active -> muted")),
      );

      // A human contribution with markup, sent with Ctrl+Enter.
      const box = await el(s, "//textarea[@placeholder='Type your contribution...']");
      await s.client.elementClick(box);
      await s.client.elementSendKeys(box, "We should <b>pilot</b> it for a month.");
      await s.client.performActions([
        {
          type: "key",
          id: "keyboard",
          actions: [
            { type: "keyDown", value: "\uE009" },
            { type: "keyDown", value: "\uE007" },
            { type: "keyUp", value: "\uE007" },
            { type: "keyUp", value: "\uE009" },
          ],
        },
      ]);
      await s.client.releaseActions();
      await waitUntil("the contribution", async () => (await requestsTo("/moderator/contribute")).length > 1);
      assert.deepEqual((await requestsTo(`/api/session/${sessionId}/moderator/contribute`)).at(-1), {
        actorId: "hana",
        text: "We should <b>pilot</b> it for a month.",
      });
      await waitUntil("the contribution in the transcript", async () =>
        (await readWindow(s)).bubbles.some((b) => b.content === "We should <b>pilot</b> it for a month."),
      );
      assert.deepEqual((await readWindow(s)).markup, []);

      // A moderator command picked from the menu and submitted.
      await s.client.elementClick(await el(s, "//button[@title='Moderator commands']"));
      await s.client.elementClick(await el(s, "//button[@role='menuitem'][.//span[text()='Focus Actors']]"));
      await waitUntil(
        "the command in the input box",
        async () => (await s.exec(`return document.querySelector("textarea").value;`)) === "/MODERATOR focus",
      );
      assert.deepEqual(await requestsTo("/moderator/command"), [], "choosing a command submits nothing");
      await s.client.elementClick(await el(s, "//button[text()='Submit']"));
      await waitUntil("the command", async () => (await requestsTo("/moderator/command")).length > 0);
      assert.deepEqual(await requestsTo(`/api/session/${sessionId}/moderator/command`), [
        { actorId: "hana", command: "focus" },
      ]);
      await waitUntil("the directive in the transcript", async () =>
        (await readWindow(s)).system.includes("Moderator: focus"),
      );
      await screenshot(s, "transcript-after-input");
    } finally {
      await s.close();
    }
  },
);

// Whether the row holding exactly this text lies wholly inside its list's box,
// and how many rows the list holds in the document.
const rowInView = (s, label, rowSelector, textSelector, text) =>
  s.exec(
    `const [label, rowSelector, textSelector, text] = arguments;
     const log = document.querySelector('[role="log"][aria-label="' + label + '"]');
     if (!log) return { shown: false, rows: 0 };
     const box = log.getBoundingClientRect();
     const hit = [...log.querySelectorAll(textSelector)].find((e) => e.textContent === text);
     const r = hit?.closest(rowSelector).getBoundingClientRect();
     return {
       shown: !!r && r.top >= box.top - 1 && r.bottom <= box.bottom + 1,
       rows: log.querySelectorAll(rowSelector).length,
     };`,
    label,
    rowSelector,
    textSelector,
    text,
  );
const entryInView = (s, text) =>
  rowInView(s, "Transcript", ".chat-bubble, .chat-bubble-system", ".chat-bubble-content, .chat-system-content", text);
const recordInView = (s, text) => rowInView(s, "Audit records", ".audit-record", ".audit-record-top", text);

test(
  "a long transcript opens at its newest entry, follows new ones from anywhere and reads an entry aloud",
  { skip: !STANDINS && "stand-ins not built" },
  async () => {
    await control("reset", {});
    const { sessionId } = await deliberation("POST", "/api/session/create", {
      config: sessionConfig,
      apiKeys: {},
      userId: "desktop-user",
    });
    const template = await deliberation("GET", `/api/session/${sessionId}/state`);
    const start = Date.now();
    const N = 1000;
    const answerState = (n) =>
      control("script", {
        path: `/api/session/${sessionId}/state`,
        method: "GET",
        json: longState(template, n, start),
        times: 1,
      });
    await answerState(N);
    const s = await launch(freshEnv());
    try {
      await storeConfig(s);
      await signIn(s);
      const newest = poolEntry(N - 1, start).content;
      await waitUntil("the newest entry in view", async () => (await entryInView(s, newest)).shown, 20000);
      await waitUntil(
        "the newest audit record in view",
        async () => (await recordInView(s, `Submitted — Entry ${N - 1}`)).shown,
      );
      // Only what is on screen is in the document.
      assert.ok((await entryInView(s, newest)).rows < 60, "the transcript renders only what is on screen");
      assert.ok((await recordInView(s, `Submitted — Entry ${N - 1}`)).rows < 60, "so does the audit log");
      await screenshot(s, "transcript-long");

      // Read aloud from the newest bubble, through the web view's own speech service. The spy sits on
      // the prototype: the page's speechSynthesis object can be collected and made afresh, without
      // what was set on it.
      await s.exec(
        `window.__spoken = [];
         const speak = SpeechSynthesis.prototype.speak;
         SpeechSynthesis.prototype.speak = function (u) { window.__spoken.push(u.text); return speak.call(this, u); };`,
      );
      await s.client.elementClick(
        await el(
          s,
          `//div[contains(@class,'chat-bubble')][.//div[@class='chat-bubble-content'][starts-with(., 'Contribution ${N - 1}:')]]//button[@aria-label='Read aloud']`,
        ),
      );
      // The click reaches the page through the display, and a loaded machine may take its time.
      const spoken = await waitUntil(
        "the entry read aloud",
        async () => {
          const said = await s.exec("return window.__spoken;");
          return said.length > 0 && said;
        },
        20000,
      );
      assert.deepEqual(spoken, [newest]);

      // Scrolled back to the start, the user still sees the next entries arrive.
      await s.exec(`document.querySelector('[role="log"][aria-label="Transcript"]').scrollTop = 0;`);
      await waitUntil("the first entry in view", async () => (await entryInView(s, "Session started.")).shown);
      await answerState(N + 2);
      const box = await el(s, "//textarea[@placeholder='Type your contribution...']");
      await s.client.elementSendKeys(box, "Onwards.");
      await s.client.elementClick(await el(s, "//button[text()='Submit']"));
      await waitUntil(
        "the new newest entry in view",
        async () => (await entryInView(s, poolEntry(N + 1, start).content)).shown,
      );
      await waitUntil(
        "the new newest audit record in view",
        async () => (await recordInView(s, `Submitted — Entry ${N + 1}`)).shown,
      );
    } finally {
      await s.close();
    }
  },
);
