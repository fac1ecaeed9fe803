import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, linkSync, mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { test } from "node:test";
import { APP, afterLater, exited, freshEnv, launch, startApp, waitUntil, withTimeout } from "./harness.mjs";

// Processes of our binary started with this HOME.
function appPids(home) {
  const pids = [];
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const env = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
      const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
      if (cmd === APP && env.includes(`HOME=${home}`)) pids.push(Number(pid));
    } catch {
      // gone or not ours
    }
  }
  return pids;
}

test("the configuration survives a restart without the three removed keys", async () => {
  const ctx = freshEnv();
  let s = await launch(ctx);
  try {
    const config = { objective: "Décider ✓", veskEndpoint: "x", bypassVeskGate: true, mpgBlocking: 1, nested: { veskEndpoint: "kept" } };
    assert.deepEqual(await s.invoke("save_session_config", { config }), { ok: true, value: null });
  } finally {
    await s.close();
  }
  await waitUntil("first run ends", () => appPids(ctx.home).length === 0);
  s = await launch(ctx);
  try {
    const loaded = await s.invoke("load_session_config");
    assert.deepEqual(loaded, { ok: true, value: { objective: "Décider ✓", nested: { veskEndpoint: "kept" } } });
  } finally {
    await s.close();
  }
});

test("a second launch hands its sign-in link to the running window and exits 0", async () => {
  const s = await launch();
  try {
    await s.record("deep-link-auth");
    // The last launch's link arrives behind the others: once it is there, an event for the launches
    // without a sign-in link would be too.
    const last = "parleywick://auth?token=last";
    for (const args of [["Parleywick://x"], [], ["parleywick://auth?token=abc"], [last]]) {
      const second = startApp(s.env, args);
      const code = await withTimeout(exited(second), "second launch exit", 20000);
      assert.equal(code, 0, `exit code for ${JSON.stringify(args)}`);
    }
    const events = await afterLater(
      "the last launch's link",
      async () => (await s.events()).some((e) => e.payload === last),
      () => s.events(),
    );
    assert.deepEqual(
      events.map((e) => [e.event, e.payload]),
      [
        ["deep-link-auth", "parleywick://auth?token=abc"],
        ["deep-link-auth", last],
      ],
    );
  } finally {
    await s.close();
  }
});

test("the running executable is the default handler of parleywick links", async () => {
  const s = await launch();
  try {
    const entry = readFileSync(`${s.env.XDG_DATA_HOME}/applications/com.parleywick.app.desktop`, "utf8");
    assert.match(entry, /MimeType=x-scheme-handler\/parleywick;/);
    assert.ok(entry.includes(APP), entry);
    const handler = execFileSync("xdg-mime", ["query", "default", "x-scheme-handler/parleywick"], { env: s.env })
      .toString()
      .trim();
    assert.equal(handler, "com.parleywick.app.desktop");
  } finally {
    await s.close();
  }
});

test("closing the window signs out first, then the process ends", async () => {
  const notes = [];
  const server = http.createServer((req, res) => {
    notes.push(decodeURIComponent(req.url));
    res.end("ok");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const ctx = freshEnv();
  const s = await launch(ctx);
  try {
    await s.exec(
      `const id = window.__shell.transformCallback((m) => {
         const x = new XMLHttpRequest();
         x.open("GET", arguments[0] + "/note?" + encodeURIComponent(JSON.stringify(m.payload)), false);
         try { x.send(); } catch (e) {}
       });
       return window.__shell.invoke("plugin:event|listen", { event: "auth:signed-out", target: { kind: "Any" }, handler: id });`,
      `http://127.0.0.1:${server.address().port}`,
    );
    assert.equal(appPids(ctx.home).length, 1);
    await withTimeout(s.client.closeWindow(), "close window").catch(() => {});
    await waitUntil("the process ends", () => appPids(ctx.home).length === 0, 20000);
    assert.deepEqual(notes, ['/note?"window-closed"']);
  } finally {
    await s.close();
    server.close();
  }
});

test("an export over a file with a second name changes its text under both and nothing else", async () => {
  const ctx = freshEnv();
  const dir = mkdtempSync(path.join(ctx.home, "exports-"));
  const file = path.join(dir, "transcript.md");
  writeFileSync(file, "the earlier export, longer than the new one\n");
  chmodSync(file, 0o640);
  linkSync(file, path.join(dir, "shared.md"));
  const s = await launch(ctx);
  try {
    assert.deepEqual(await s.invoke("write_export_file", { path: file, content: "# The new one\n" }), { ok: true, value: null });
    const [a, b] = [file, path.join(dir, "shared.md")].map((f) => statSync(f));
    assert.equal(a.ino, b.ino, "one file under both names");
    assert.equal(a.nlink, 2);
    assert.equal(a.mode & 0o7777, 0o640);
    assert.equal(readFileSync(path.join(dir, "shared.md"), "utf8"), "# The new one\n");
    assert.deepEqual(readdirSync(dir).sort(), ["shared.md", "transcript.md"]);
  } finally {
    await s.close();
  }
});
