// The real executable against bad files and hostile page input: it answers
// with sentences and keeps running.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { freshEnv, launch } from "./harness.mjs";

const dataDir = (env) => path.join(env.XDG_CONFIG_HOME, "com.parleywick.app");

test("folders where the store files belong: the load answers the store's sentence", async () => {
  const ctx = freshEnv();
  const dir = dataDir(ctx.env);
  mkdirSync(path.join(dir, "api-keys.json"), { recursive: true });
  mkdirSync(path.join(dir, "session-config.json"), { recursive: true });
  const s = await launch(ctx);
  try {
    const error = `Cannot read ${path.join(dir, "session-config.json")}: Is a directory`;
    assert.deepEqual(await s.invoke("load_session_config"), { ok: false, error });
    assert.deepEqual(await s.invoke("save_session_config", { config: {} }), { ok: false, error });
  } finally {
    await s.close();
  }
});

test("a configuration nested 60,000 levels deep loads as nothing and is kept aside at the next save", async () => {
  const ctx = freshEnv();
  const file = path.join(dataDir(ctx.env), "session-config.json");
  const deep = `{"config":${"[".repeat(60000)}${"]".repeat(60000)}}`;
  mkdirSync(dataDir(ctx.env), { recursive: true });
  writeFileSync(file, deep);
  const s = await launch(ctx);
  try {
    assert.deepEqual(await s.invoke("load_session_config"), { ok: true, value: null });
    assert.deepEqual(await s.invoke("save_session_config", { config: { objective: "o" } }), { ok: true, value: null });
    assert.deepEqual(JSON.parse(readFileSync(file, "utf8")), { config: { objective: "o" } });
    assert.equal(readFileSync(`${file}.unreadable`, "utf8"), deep);
  } finally {
    await s.close();
  }
});

test("a page message nested 200,000 levels deep is refused and the bridge goes on answering", async () => {
  const s = await launch();
  try {
    const refusal = await s.exec(`
      const deep = '{"cmd":"auth_status","args":' + "[".repeat(199999) + "]".repeat(199999) + "}";
      return window.webkit.messageHandlers.shell.postMessage(deep).then(() => "answered", (e) => String(e.message ?? e));`);
    assert.equal(refusal, "malformed invocation: nested deeper than 128 levels");
    assert.equal((await s.invoke("auth_status")).ok, true);
  } finally {
    await s.close();
  }
});
