// Sign-in, provider keys in the keychain, an LLM call and the window-close
// sign-out, through the real window against the stand-ins.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  AUTH_TOKEN_ENTRY,
  STANDINS,
  control,
  exited,
  freshEnv,
  keyring,
  launch,
  startApp,
  startStandins,
  waitUntil,
  withTimeout,
} from "./harness.mjs";

let standins;
before(async () => {
  standins = await startStandins();
});
after(async () => {
  await standins?.stop();
});

test("sign in with a browser link, call a provider with the stored key, sign out at window close", { skip: !STANDINS && "stand-ins not built" }, async () => {
  await control("reset", {});
  await control("tokens", { linkToken: "link-e2e", sessionToken: "desktop-e2e" });
  const ctx = freshEnv();
  const s = await launch(ctx);
  try {
    await s.record("auth:signed-out");
    assert.deepEqual(await s.invoke("auth_sign_in", { token: "not-a-valid-token" }), {
      ok: false,
      error: "Authentication failed. Please sign in again.",
    });

    // The browser's link reaches the running window through a second launch; the
    // page exchanges its token at the account service (CORS from the private origin)
    // and signs in.
    const second = startApp(s.env, ["parleywick://auth?token=link-e2e"]);
    assert.equal(await withTimeout(exited(second), "second launch", 20000), 0);
    const state = async () => (await s.invoke("auth_status")).value?.state;
    await waitUntil("the page signs in", async () => (await state()) === "authenticated", 20000).catch(() => {});
    assert.equal(await state(), "authenticated");
    const token = "desktop-e2e";
    assert.deepEqual(await s.invoke("auth_get_token_for_request"), { ok: true, value: token });
    assert.equal(keyring(["service", "com.marrowfold.parleywick.auth-gate", "user", "auth-gate-token"]), token);

    // A key saved in the keychain is used for the provider call, and never echoed.
    assert.deepEqual(await s.invoke("set_api_keys", { keysMap: { openai: "local-openai-key" } }), { ok: true, value: null });
    assert.equal((await s.invoke("get_api_key_status")).value.openai, true);
    // Under the keyring schema that earlier installs wrote, so their keys are found.
    const openaiEntry = ["xdg:schema", "com.parleywick.Credential", "service", "com.parleywick.app", "user", "openai"];
    assert.equal(keyring(openaiEntry), "local-openai-key");
    const reply = await s.invoke("call_openai", {
      model: "gpt-4o",
      systemPrompt: "You are Ada.\nBe brief.",
      messages: [{ role: "user", content: "Hello" }],
    });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.match(reply.value.text, /You are Ada\./);
    assert.ok(reply.value.total_tokens > 0);
    // The driver reorders objects it hands back; read the members' order in the page.
    const order = await s.exec(
      `const r = await window.__shell.invoke("call_openai", { model: "gpt-4o", systemPrompt: "x", messages: [] });
       return Object.keys(r).join(",");`,
    );
    assert.equal(order, "text,prompt_tokens,completion_tokens,total_tokens");
    const wrong = await s.invoke("call_openai", {
      model: "gpt-4o",
      systemPrompt: "",
      messages: [],
      apiKeyOverride: "not-the-key",
    });
    assert.deepEqual(wrong, { ok: false, error: "LLM provider authentication failed. Check your API key." });

    // Closing the window ends the desktop session at the account service.
    await withTimeout(s.client.closeWindow(), "close window").catch(() => {});
    const terminates = async () =>
      (await control("requests")).requests.filter((r) => r.path === "/api/auth/desktop-terminate");
    await waitUntil("the remote sign-out", async () => (await terminates()).length > 0, 20000).catch(() => {});
    const terminate = await terminates();
    assert.equal(terminate.length, 1);
    assert.equal(JSON.parse(terminate[0].body).token, token);
    // Signed out: the token has left the keychain; the provider key stays there.
    await waitUntil("the token leaves the keychain", () => keyring(AUTH_TOKEN_ENTRY) === null, 20000).catch(() => {});
    assert.equal(keyring(AUTH_TOKEN_ENTRY), null);
    assert.equal(keyring(openaiEntry), "local-openai-key");
  } finally {
    await s.close();
  }
});
