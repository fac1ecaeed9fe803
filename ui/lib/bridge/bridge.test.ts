import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { confirm, invoke, listen, openUrl, saveDialog } from "./shell";
import { installFakeShell, type FakeShell } from "./testing";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

describe("invoke", () => {
  it("sends the name and arguments and resolves with the result", async () => {
    shell.handle("auth_status", () => ({ state: "signed_out" }));
    await expect(invoke("auth_status")).resolves.toEqual({ state: "signed_out" });
    expect(shell.calls).toEqual([{ name: "auth_status", args: {} }]);
  });

  it("turns the shell's rejection sentence into an Error with that message", async () => {
    shell.handle("get_api_key", () => {
      throw "poisoned lock: another task failed inside";
    });
    await expect(invoke("get_api_key", { provider: "openai" })).rejects.toThrow(
      new Error("poisoned lock: another task failed inside"),
    );
  });

  it("fails plainly when no bridge was injected", async () => {
    shell.uninstall();
    await expect(invoke("auth_status")).rejects.toThrow("The native bridge is not available.");
  });
});

describe("listen", () => {
  it("registers a callback, delivers payloads, and unlistens once", async () => {
    const seen: unknown[] = [];
    const unlisten = await listen<string>("auth:signed-out", (reason) => seen.push(reason));
    const [listenCall] = shell.calls;
    expect(listenCall.name).toBe("plugin:event|listen");
    expect(listenCall.args).toEqual({ event: "auth:signed-out", target: { kind: "Any" }, handler: expect.any(Number) });
    expect(shell.callbackIds()).toEqual([listenCall.args.handler]);

    shell.emit("auth:signed-out", "total_idle");
    shell.emit("auth:lock", null);
    expect(seen).toEqual(["total_idle"]);

    await unlisten();
    await unlisten();
    const unlistenCalls = shell.calls.filter((c) => c.name === "plugin:event|unlisten");
    expect(unlistenCalls).toEqual([
      { name: "plugin:event|unlisten", args: { event: "auth:signed-out", eventId: expect.any(Number) } },
    ]);
    expect(shell.callbackIds()).toEqual([]);
    shell.emit("auth:signed-out", "user");
    expect(seen).toEqual(["total_idle"]);
  });

  it("drops the callback when the shell refuses the listener", async () => {
    shell.handle("plugin:event|listen", () => {
      throw "Command plugin:event|listen not allowed by ACL";
    });
    await expect(listen("auth:lock", () => {})).rejects.toThrow("not allowed by ACL");
    expect(shell.callbackIds()).toEqual([]);
  });
});

describe("dialogs and links", () => {
  it.each([
    [
      "openUrl",
      () => openUrl("https://example.test/x"),
      "plugin:shell|open",
      { path: "https://example.test/x" },
      null,
      undefined,
    ],
    [
      "saveDialog with a path",
      () => saveDialog({ defaultPath: "t.md", filters: [{ name: "Markdown", extensions: ["md"] }] }),
      "plugin:dialog|save",
      { options: { defaultPath: "t.md", filters: [{ name: "Markdown", extensions: ["md"] }] } },
      "/home/u/t.md",
      "/home/u/t.md",
    ],
    ["saveDialog cancelled", () => saveDialog({}), "plugin:dialog|save", { options: {} }, null, null],
    ["confirm yes", () => confirm("Remove?"), "plugin:dialog|confirm", { message: "Remove?" }, true, true],
    ["confirm no", () => confirm("Remove?"), "plugin:dialog|confirm", { message: "Remove?" }, false, false],
  ])("%s", async (_label, call, name, args, answer, expected) => {
    shell.handle(name, () => answer);
    await expect(call()).resolves.toEqual(expected);
    expect(shell.calls).toEqual([{ name, args }]);
  });
});
