// The save dialog with folder and file names that are not UTF-8 text, through the real window:
// the page takes paths as JSON, so such a path is refused in a box and the page answered as
// cancelled, with nothing written and the program still up.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { freshEnv, launch, running, waitUntil } from "./harness.mjs";
import { nativeBox, search, xdo } from "./config-page.mjs";
import { acceptSaveDialog } from "./session-fixture.mjs";
import { descendants } from "../../bench/proc.mjs";

// Runs the program from `folder`, given as printf's %b escapes so that its bytes need not be text.
const fromFolder = (escaped) => ["sh", "-c", 'cd "$(printf %b "$1")" && shift && exec "$@"', "sh", escaped];

const saveAnswer = (s) => s.exec("return window.__saved;");

async function askToSave(s, defaultPath) {
  await s.exec(
    `window.__saved = "pending";
     window.__shell.invoke("plugin:dialog|save", { options: { defaultPath: arguments[0] } })
       .then((value) => (window.__saved = { value }), (error) => (window.__saved = { error: String(error) }));`,
    defaultPath,
  );
}

const cases = [
  {
    name: "a folder named in UTF-8",
    folder: (home) => [Buffer.from(`${home}/Entwürfe`), `${home}/Entwürfe`],
    answer: (home) => `${home}/Entwürfe/notes.md`,
  },
  {
    // As long as a name may be, so that the box must wrap it.
    name: "a folder named in Latin-1",
    folder: (home) => [
      Buffer.concat([Buffer.from(`${home}/Entw`), Buffer.from([0xfc]), Buffer.from("rfe".padEnd(250, "x"))]),
      `${home}/Entw\\0374${"rfe".padEnd(250, "x")}`,
    ],
    refused: true,
  },
  {
    // Proposed by the page rather than typed: the display's keyboard is not asked for é.
    name: "a name that is not ASCII where names are kept in Latin-1",
    env: { G_FILENAME_ENCODING: "ISO-8859-1" },
    proposed: "café.txt",
    refused: true,
  },
];

for (const c of cases) {
  test(`the save dialog with ${c.name}`, async () => {
    const ctx = freshEnv();
    const [folder, escaped] = c.folder ? c.folder(ctx.home) : [mkdtempSync(path.join(ctx.home, "exports-"))];
    if (c.folder) mkdirSync(folder);
    const s = await launch({ ...ctx, env: { ...ctx.env, ...c.env }, via: c.folder ? fromFolder(escaped) : [] });
    const app = descendants(s.driver.pid).find((p) => p.comm === "parleywick")?.pid;
    try {
      if (c.proposed) {
        await askToSave(s, path.join(folder, c.proposed));
        await acceptSaveDialog(c.proposed);
      } else {
        // The dialog opens in the folder the program was started from.
        await askToSave(s, "notes.md");
        await acceptSaveDialog("notes.md");
      }
      if (!c.refused) {
        await waitUntil("the page's answer", async () => (await saveAnswer(s)) !== "pending");
        assert.deepEqual(await saveAnswer(s), { value: c.answer(ctx.home) });
        return;
      }
      await waitUntil("the save dialog to close", () => search("--name", "^Save$").length === 0);
      const box = await nativeBox();
      assert.equal(xdo("getwindowname", box), "Parleywick");
      const [width] = xdo("getwindowgeometry", box).match(/Geometry: (\d+)x/).slice(1).map(Number);
      assert.ok(width <= 1100, `the box (${width} px wide) is no wider than the window`);
      assert.equal(await saveAnswer(s), "pending", "the page waits for the box");
      xdo("key", "Return");
      await waitUntil("the page's answer", async () => (await saveAnswer(s)) !== "pending");
      assert.deepEqual(await saveAnswer(s), { value: null }, "answered as cancelled");
      assert.deepEqual(readdirSync(folder), [], "nothing is written");
      assert.ok(running(app), "the program runs on");
      assert.equal((await s.invoke("load_session_config")).ok, true);
    } finally {
      await s.close();
    }
  });
}
