// One turn per LLM provider through the real window: each actor's call leaves
// through its provider's command and built-in address and comes back from the
// stand-in of that provider, with that provider's key.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { STANDINS, control, launch, screenshot, signIn, startStandins, waitUntil } from "./harness.mjs";
import { envWithStoredConfig } from "./session-fixture.mjs";

const PROVIDERS = [
  ["claude", "claude-sonnet-4-6"],
  ["openai", "gpt-4o"],
  ["gemini", "gemini-2.5-pro"],
  ["mistral", "mistral-large-latest"],
  ["groq", "llama-3.3-70b-versatile"],
  ["xai", "grok-4"],
  ["perplexity", "sonar-pro"],
];

const CONFIG = {
  objective: {
    id: "obj-1",
    statement: "Name one dish that every provider at this table would agree to cook together",
    successCriteria: ["Every participant names the same dish"],
    isMet: false,
  },
  actors: PROVIDERS.map(([provider, model], i) => ({
    id: `a${i}`,
    name: `Seat ${i + 1}`,
    provider,
    model,
    role: "deliberator",
    status: "active",
    color: "#74AA9C",
    isVotingMember: true,
    canRaisePointOfInformation: false,
  })),
  maxRounds: 3,
  robertsRulesEnabled: false,
};

let standins;
before(async () => {
  standins = await startStandins();
});
after(async () => {
  await standins?.stop();
});

test("every provider answers one turn of a session", { skip: !STANDINS && "stand-ins not built" }, async () => {
  await control("reset", {});
  const ctx = envWithStoredConfig(CONFIG);
  const s = await launch(ctx);
  try {
    const keysMap = Object.fromEntries(PROVIDERS.map(([p]) => [p, `local-${p}-key`]));
    assert.deepEqual(await s.invoke("set_api_keys", { keysMap }), { ok: true, value: null });
    await signIn(s);

    const enabled = (text) =>
      s.exec(
        "const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]); return !!b && !b.disabled;",
        text,
      );
    const click = async (text) => {
      const el = await s.client.findElement("xpath", `//button[normalize-space(.)='${text}']`);
      await s.client.elementClick(Object.values(el)[0]);
    };
    const transcript = () =>
      s.exec("return document.querySelector('[role=\"log\"][aria-label=\"Transcript\"]')?.textContent ?? '';");

    await waitUntil("Start is offered", () => enabled("Start"), 20000);
    await click("Start");
    await waitUntil("the session runs", () => enabled("Step"));
    for (const [provider, model] of PROVIDERS) {
      await waitUntil(`Step is offered before ${provider}`, () => enabled("Step"));
      await click("Step");
      // The stand-in of the provider that was reached signs its reply.
      await waitUntil(`${provider} answers`, async () => (await transcript()).includes(`[${provider}/${model}; `));
    }
    assert.doesNotMatch(await transcript(), /provider error/);
    await screenshot(s, "providers-one-turn-each");
  } finally {
    await s.close();
  }
});
