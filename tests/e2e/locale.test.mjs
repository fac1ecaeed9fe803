// The window under a user's locale: protocol text folds alike in every one.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { STANDINS, control, freshEnv, launch, requestsTo, startStandins, waitUntil } from "./harness.mjs";

// The Turkish locale, where the C library lowers no capital I to i, made with localedef in a folder of
// its own (LOCPATH) so that the machine's own locales stay as they are.
function turkishLocale() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "pw-locale-"));
  try {
    execFileSync("localedef", ["-i", "tr_TR", "-f", "UTF-8", path.join(dir, "tr_TR.UTF-8")], { stdio: "ignore" });
  } catch {
    // localedef warns with a non-zero status and still makes the locale
  }
  return existsSync(path.join(dir, "tr_TR.UTF-8", "LC_CTYPE")) ? dir : null;
}

const locpath = turkishLocale();
let standins;
before(async () => {
  standins = await startStandins();
});
after(async () => {
  await standins?.stop();
});

test(
  "a link in capitals on the first launch's command line signs the window in under the Turkish locale",
  {
    skip: (!STANDINS && "stand-ins not built") || (!locpath && "no Turkish locale can be made here (localedef)"),
  },
  async () => {
    await control("reset", {});
    await control("tokens", { linkToken: "link-turkish" });
    const launched = freshEnv();
    const env = {
      ...launched.env,
      LOCPATH: locpath,
      LANG: "tr_TR.UTF-8",
      LC_ALL: "tr_TR.UTF-8",
    };
    const s = await launch({
      ...launched,
      env,
      args: ["PARLEYWICK://auth?token=link-turkish"],
    });
    try {
      await waitUntil(
        "the signed-in layout",
        async () => (await s.exec("return document.body.innerText;")).includes("Sign Out"),
        20000,
      );
      assert.equal((await requestsTo("/api/auth/desktop-token")).length, 1, "one link, one exchange");
    } finally {
      await s.close();
    }
  },
);
