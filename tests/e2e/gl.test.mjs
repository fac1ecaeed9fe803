// How the page paints: on the CPU wherever GL is a software renderer, since the web engine's GPU
// rasterization on Mesa's software renderer brings the page's process down.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  chmodSync,
  closeSync,
  existsSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { APP, STANDINS, freshEnv, launch, settled, signIn, startStandins, stopProcess, waitUntil } from "./harness.mjs";
import { webProcess as pageProcess } from "../../bench/proc.mjs";

const PROBE = path.join(path.dirname(APP), "parleywick-gl-probe");
const EMULATED_NODE = path.join(import.meta.dirname, "emulated-render-node.sh");

let standins;
before(async () => {
  standins = await startStandins();
});
after(async () => {
  await standins?.stop();
});

function opens(node) {
  try {
    closeSync(openSync(node, "r+"));
    return true;
  } catch {
    return false;
  }
}

const SOFTWARE_RENDERER = /llvmpipe|softpipe|swrast|software rasterizer|swiftshader/i;
const MARK = "shell-gl-probe renderer: ";
const probeSays = () => {
  try {
    const out = execFileSync(PROBE, {
      stdio: ["ignore", "pipe", "ignore"],
      timeout: 10000,
    }).toString();
    return (
      out
        .split("\n")
        .find((line) => line.startsWith(MARK))
        ?.slice(MARK.length) ?? ""
    );
  } catch {
    return "";
  }
};
const renderNodeOpens = () =>
  existsSync("/dev/dri") &&
  readdirSync("/dev/dri").some((n) => n.startsWith("renderD") && opens(path.join("/dev/dri", n)));

const pageEnv = (pid) => readFileSync(`/proc/${pid}/environ`, "latin1").split("\0");
const threadNames = (pid) =>
  readdirSync(`/proc/${pid}/task`).map((t) => {
    try {
      return readFileSync(`/proc/${pid}/task/${t}/comm`, "utf8").trim();
    } catch {
      return "";
    }
  });

test("on software GL the page's process paints on the CPU", async () => {
  // What GL gives the page here, read apart from the window: no render node that opens, or a renderer
  // that is a software rasterizer, or none the probe can tell, is software. Without a node the probe
  // still reads GL, on Mesa's surfaceless platform.
  const renderer = probeSays();
  if (!renderNodeOpens()) assert.match(renderer, SOFTWARE_RENDERER, "the probe reads the software renderer");
  const software = !renderNodeOpens() || !renderer || SOFTWARE_RENDERER.test(renderer);
  const s = await launch(freshEnv());
  try {
    assert.equal(pageEnv(pageProcess(s.driver.pid)).includes("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1"), software);
  } finally {
    await s.close();
  }
});

const mayMakeNamespace = (() => {
  if (process.getuid?.() !== 0) return false;
  try {
    execFileSync("unshare", ["-m", "true"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
})();
// Tests over a render node that opens but drives no 3D, in a private mount namespace.
const overEmulatedNode = {
  skip:
    (!STANDINS && "stand-ins not built") ||
    (!mayMakeNamespace && "a private mount namespace needs root and unshare: the emulated render node is not tried"),
};
const VIA_EMULATED_NODE = ["unshare", "-m", EMULATED_NODE];

test(
  "a render node that opens but drives no 3D leaves the signed-in page painting on the CPU, with no GPU rasterizer",
  overEmulatedNode,
  async () => {
    const s = await launch({
      ...freshEnv(),
      via: VIA_EMULATED_NODE,
    });
    try {
      await signIn(s);
      await waitUntil(
        "the signed-in layout",
        async () => (await s.exec("return document.body.innerText;")).includes("Sign Out"),
        20000,
      );
      await settled(s);
      const page = pageProcess(s.driver.pid);
      assert.ok(page, "a page process");
      assert.ok(pageEnv(page).includes("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1"), "the page paints on the CPU");
      assert.deepEqual(
        threadNames(page).filter((n) => n.startsWith("SkiaGPU")),
        [],
        "no GPU rasterizer threads in the page's process",
      );
    } finally {
      await s.close();
    }
  },
);

test(
  "the probe's answer decides how the page paints, and a setting of the user's own stands unprobed",
  overEmulatedNode,
  async () => {
    const dir = mkdtempSync(path.join(os.tmpdir(), "pw-probe-"));
    const ran = path.join(dir, "ran");
    const held = path.join(dir, "held");
    const probe = (name, renderer, before = "") => {
      const file = path.join(dir, name);
      writeFileSync(file, `#!/bin/sh\necho x >>'${ran}'\n${before}echo '${MARK}${renderer}'\n`);
      chmodSync(file, 0o755);
      return file;
    };
    const cases = [
      {
        name: "a GPU",
        probe: probe("gpu", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"),
        setting: undefined,
        runs: 1,
      },
      {
        // Its own child holds the output open: the probe's exit ends the wait, its answer kept.
        name: "a GPU, named while a child of the probe holds its output",
        probe: probe("holds", "AMD Radeon RX 6600", `sleep 60 & echo $! >'${held}'\n`),
        setting: undefined,
        runs: 1,
      },
      {
        name: "llvmpipe",
        probe: probe("llvmpipe", "llvmpipe (LLVM 15.0.6, 256 bits)"),
        setting: "1",
        runs: 1,
      },
      {
        name: "the user's own setting",
        probe: probe("user", "AMD Radeon RX 6600"),
        user: "0",
        setting: "0",
        runs: 0,
      },
    ];
    for (const c of cases) {
      writeFileSync(ran, "");
      const fresh = freshEnv();
      const env = { ...fresh.env, PARLEYWICK_GL_PROBE: c.probe };
      delete env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
      if (c.user) env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = c.user;
      const s = await launch({
        ...fresh,
        env,
        via: VIA_EMULATED_NODE,
      });
      try {
        const page = pageProcess(s.driver.pid);
        assert.ok(page, `${c.name}: a page process`);
        const setting = pageEnv(page)
          .find((v) => v.startsWith("WEBKIT_SKIA_ENABLE_CPU_RENDERING="))
          ?.split("=")[1];
        assert.equal(setting, c.setting, `${c.name}: the page's CPU-painting setting`);
        assert.equal(readFileSync(ran, "utf8").length / 2, c.runs, `${c.name}: probe runs`);
      } finally {
        await s.close();
        if (existsSync(held)) stopProcess(Number(readFileSync(held, "utf8")), "SIGKILL");
        rmSync(held, { force: true });
      }
    }
  },
);
