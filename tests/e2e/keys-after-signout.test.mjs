// Provider keys leave memory with every sign-out: the application's own
// listener empties the key cache, whether the user signs out or the idle
// policy does. The keys stay in the keyring for the next sign-in.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { STANDINS, control, freshEnv, launch, screenshot, signIn, startStandins, waitUntil } from "./harness.mjs";

const PROVIDERS = ["claude", "openai", "gemini", "mistral", "groq", "xai", "perplexity"];
const needsStandins = { skip: !STANDINS && "stand-ins not built" };

let standins;
before(async () => {
  standins = await startStandins();
});
after(async () => {
  await standins?.stop();
});

const turn = { model: "gpt-4o", systemPrompt: "You are Ada.", messages: [{ role: "user", content: "Hello" }] };

// Signed in with two stored keys, which the cache holds and a call uses.
async function signedInWithKeys(s) {
  const keysMap = { openai: "local-openai-key", mistral: "local-mistral-key" };
  assert.deepEqual(await s.invoke("set_api_keys", { keysMap }), { ok: true, value: null });
  await signIn(s);
  const status = await s.invoke("get_api_key_status");
  assert.equal(status.value.openai, true);
  assert.equal(status.value.mistral, true);
  assert.equal((await s.invoke("call_openai", turn)).ok, true);
}

async function assertKeysGone(s) {
  const status = await s.invoke("get_api_key_status");
  assert.deepEqual(status, { ok: true, value: Object.fromEntries(PROVIDERS.map((p) => [p, false])) });
  assert.deepEqual(await s.invoke("call_openai", turn), { ok: false, error: "No API key configured for openai" });
  assert.deepEqual(
    await s.invoke("call_openai_compatible", { ...turn, provider: "mistral", baseUrl: "" }),
    { ok: false, error: "No API key configured for mistral" },
  );
}

test("Sign Out empties the provider key cache", needsStandins, async () => {
  await control("reset", {});
  const s = await launch();
  try {
    await signedInWithKeys(s);
    const signOut = await s.client.findElement("xpath", "//*[contains(@class,'app-footer')]//button[normalize-space()='Sign Out']");
    await s.client.elementClick(Object.values(signOut)[0]);
    await waitUntil("signed out", async () => (await s.invoke("auth_status")).value.state === "signed_out");
    await assertKeysGone(s);
    // A new sign-in (the sign-out ended the first desktop session) finds them in the keyring again.
    await control("tokens", { sessionToken: "desktop-again" });
    await signIn(s, "desktop-again");
    assert.equal((await s.invoke("get_api_key_status")).value.openai, true);
  } finally {
    await s.close();
  }
});

// The application runs on a clock sixty times fast, so that the idle policy's
// 1800 seconds pass in half a minute.
test("an idle sign-out empties the provider key cache", needsStandins, async () => {
  await control("reset", {});
  const ctx = { ...freshEnv(), clock: "+0 x60" };
  const s = await launch(ctx);
  try {
    await s.record("auth:signed-out");
    await signedInWithKeys(s);
    await waitUntil("the idle sign-out", async () => (await s.events()).some((e) => e.payload === "total_idle"), 90000);
    assert.equal((await s.invoke("auth_status")).value.state, "signed_out");
    await assertKeysGone(s);
    await screenshot(s, "idle-signed-out");
  } finally {
    await s.close();
  }
});
