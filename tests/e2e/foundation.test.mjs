import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch, waitUntil } from "./harness.mjs";

let s;
before(async () => {
  s = await launch();
});
after(async () => {
  await s?.close();
});

test("window main is titled Parleywick at 1100 x 780", async () => {
  assert.equal(await s.client.getTitle(), "Parleywick");
  const rect = await s.client.getWindowRect();
  assert.equal(rect.width, 1100);
  assert.equal(rect.height, 780);
  assert.equal(await s.exec("return location.origin;"), "app://localhost");
});

test("the private origin answers from the asset table without a CSP header", async () => {
  const results = await s.exec(`
    const script = document.querySelector('script[type="module"]').getAttribute("src");
    const get = async (p) => {
      const r = await fetch(p);
      return { status: r.status, type: r.headers.get("content-type"), csp: r.headers.get("content-security-policy"), text: await r.text() };
    };
    return Promise.all([get("/"), get("/some/deep/unknown/path"), get(script + "?v=1"), get(script)]);
  `);
  const [root, deep, scriptWithQuery, scriptPlain] = results;
  for (const r of results) {
    assert.equal(r.status, 200);
    assert.equal(r.csp, null);
  }
  assert.match(root.type, /^text\/html/);
  assert.match(root.text, /<title>Parleywick<\/title>/);
  assert.equal(deep.text, root.text);
  assert.match(deep.type, /^text\/html/);
  assert.match(scriptWithQuery.type, /^text\/javascript/);
  assert.equal(scriptWithQuery.text, scriptPlain.text);
});

test("the scripts loaded when first used are served from the table as scripts", async () => {
  const chunks = await s.exec(`
    const entry = document.querySelector('script[type="module"]').getAttribute("src");
    const base = new URL(entry, location.href);
    const names = [...(await (await fetch(entry)).text()).matchAll(/import\\("(\\.\\/[\\w.-]+\\.js)"\\)/g)].map((m) => m[1]);
    return Promise.all(names.map(async (name) => {
      const r = await fetch(new URL(name, base));
      return { name, status: r.status, type: r.headers.get("content-type"), html: (await r.text()).includes("<title>") };
    }));
  `);
  assert.ok(chunks.length >= 3, `expected the scripts loaded when first used, got ${JSON.stringify(chunks)}`);
  for (const c of chunks) {
    assert.equal(c.status, 200, c.name);
    assert.match(c.type, /^text\/javascript/, c.name);
    assert.equal(c.html, false, `${c.name} is the page`);
  }
});

test("commands: unknown names, grants and argument types", async () => {
  assert.deepEqual(await s.invoke("nope"), { ok: false, error: "Command nope not found" });
  assert.deepEqual(await s.invoke("plugin:shell|execute", { program: "sh" }), {
    ok: false,
    error: "Command plugin:shell|execute not allowed by ACL",
  });
  assert.deepEqual(await s.invoke("auth_set_session_active", { active: "true" }), {
    ok: false,
    error:
      'invalid args `active` for command `auth_set_session_active`: invalid type: string "true", expected a boolean',
  });
  const status = await s.invoke("auth_status");
  assert.equal(status.ok, true);
  assert.equal(status.value.state, "signed_out");
});

test("the bridge is frozen and the page's confirm answers asynchronously", async () => {
  assert.equal(await s.exec("return Object.isFrozen(window.__shell);"), true);
  assert.equal(await s.exec("window.__shell = null; return !!window.__shell;"), true);
  assert.equal(await s.exec("return window.confirm.toString().includes('plugin:dialog|confirm');"), true);
});

test("grants: a granted command runs from the private origin only, an ungranted one nowhere", async () => {
  const listen = { event: "auth:lock", target: { kind: "Any" }, handler: 1 };
  const refused = (cmd) => ({ ok: false, error: `Command ${cmd} not allowed by ACL` });
  assert.equal(typeof (await s.invoke("plugin:event|listen", listen)).value, "number");
  assert.deepEqual(await s.invoke("plugin:shell|execute", { program: "sh" }), refused("plugin:shell|execute"));

  // The same bridge in a page of another origin: the view may show about:blank.
  await s.exec("location.href = 'about:blank';");
  try {
    await waitUntil("the blank page with its bridge", () =>
      s.exec("return location.href === 'about:blank' && !!window.__shell;").catch(() => false),
    );
    assert.deepEqual(await s.invoke("plugin:event|listen", listen), refused("plugin:event|listen"));
    assert.deepEqual(await s.invoke("plugin:clipboard|write_text", { text: "x" }), refused("plugin:clipboard|write_text"));
    assert.deepEqual(await s.invoke("auth_status"), refused("auth_status"));
  } finally {
    // Back on the private origin for the tests after this one; a page that is gone has none to go back to,
    // and this test's own failure is the one to report.
    const navigated = await s.exec("location.href = 'app://localhost/';").then(() => true, () => false);
    if (navigated) {
      await waitUntil("the private origin again", () =>
        s.exec("return location.origin === 'app://localhost' && document.readyState === 'complete';").catch(() => false),
      ).catch(() => {});
    }
  }
});
