import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "./bridge/testing";
import { subscribeNativeEvents } from "./native-events";

let shell: FakeShell;
afterEach(() => shell?.uninstall());

const listens = () => shell.calls.filter((c) => c.name === "plugin:event|listen").map((c) => c.args.event);
const unlistens = () => shell.calls.filter((c) => c.name === "plugin:event|unlisten").map((c) => c.args.event);
const settle = () => new Promise((r) => setTimeout(r, 0));

// Holds every listen registration until released, as a slow native side would.
function slowRegistrations() {
  const pending: (() => void)[] = [];
  const register = shell.handler("plugin:event|listen")!;
  shell.handle("plugin:event|listen", (args) => new Promise((resolve) => pending.push(() => resolve(register(args)))));
  return async () => {
    while (pending.length) {
      pending.shift()!();
      await settle();
    }
  };
}

describe("subscribeNativeEvents", () => {
  it("registers one event after another and removes them all when disposed", async () => {
    shell = installFakeShell();
    const seen: unknown[] = [];
    const dispose = subscribeNativeEvents({ a: (p) => seen.push(["a", p]), b: (p) => seen.push(["b", p]) });
    await settle();
    expect(listens()).toEqual(["a", "b"]);
    shell.emit("b", 1);
    shell.emit("a", 2);
    expect(seen).toEqual([
      ["b", 1],
      ["a", 2],
    ]);
    dispose();
    await settle();
    expect(unlistens()).toEqual(["a", "b"]);
    shell.emit("a", 3);
    expect(seen).toHaveLength(2);
    expect(shell.callbackIds()).toEqual([]);
  });

  it("removes a registration that answers after the disposal, and never calls its handler", async () => {
    shell = installFakeShell();
    const release = slowRegistrations();
    const handler = vi.fn();
    const dispose = subscribeNativeEvents({ "deep-link-auth": handler, "auth:lock": handler });
    dispose();
    await release();
    expect(unlistens()).toEqual(["deep-link-auth"]);
    // The second event is never registered once the first answered late.
    expect(listens()).toEqual(["deep-link-auth"]);
    shell.emit("deep-link-auth", "parleywick://auth?token=t");
    expect(handler).not.toHaveBeenCalled();
    expect(shell.callbackIds()).toEqual([]);
  });

  it("delivers one event to one live handler across a mount, unmount and mount again", async () => {
    shell = installFakeShell();
    const release = slowRegistrations();
    const handler = vi.fn();
    const first = subscribeNativeEvents({ "deep-link-auth": handler });
    first();
    const second = subscribeNativeEvents({ "deep-link-auth": handler });
    await release();
    shell.emit("deep-link-auth", "link");
    expect(handler).toHaveBeenCalledTimes(1);
    second();
  });

  it("goes on with the next event when one cannot be listened to", async () => {
    shell = installFakeShell();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    let first = true;
    const register = shell.handler("plugin:event|listen")!;
    shell.handle("plugin:event|listen", (args) => {
      if (first) {
        first = false;
        throw "refused";
      }
      return register(args);
    });
    const handler = vi.fn();
    subscribeNativeEvents({ a: handler, b: handler });
    await settle();
    expect(listens()).toEqual(["a", "b"]);
    shell.emit("b", 1);
    expect(handler).toHaveBeenCalledWith(1);
    vi.restoreAllMocks();
  });
});
