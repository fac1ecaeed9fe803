import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../lib/bridge/testing";
import { RootApp } from "./RootApp";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
  shell.handle("auth_status", () => ({ state: "signed_out", profile: "prod", is_nonprod: false }));
  shell.handle("auth_set_session_active", () => null);
  shell.handle("load_session_config", () => null);
});
afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.restoreAllMocks();
});

const polls = () => shell.calls.filter((c) => c.name === "auth_status").length;

describe("RootApp", () => {
  it("listens to the native sign-in events, and stops listening when it goes", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const view = render(<RootApp />);
    await act(async () => {});
    const events = shell.calls.filter((c) => c.name === "plugin:event|listen").map((c) => c.args.event);
    expect(events).toEqual(["deep-link-auth", "auth:lock", "auth:signed-out", "auth:network-unavailable"]);

    const before = polls();
    await act(async () => shell.emit("auth:lock", null));
    await act(async () => shell.emit("auth:signed-out", "idle"));
    expect(polls()).toBe(before + 2);
    expect(info).toHaveBeenCalledWith("[KX] Auto signed out:", "idle");
    await act(async () => shell.emit("auth:network-unavailable", null));
    expect(warn).toHaveBeenCalledWith("[KX] Auth heartbeat: network unavailable");
    expect(polls()).toBe(before + 2);

    view.unmount();
    await act(async () => {});
    expect(shell.calls.filter((c) => c.name === "plugin:event|unlisten")).toHaveLength(4);
    expect(shell.callbackIds()).toEqual([]);
  });

  it("shows a link that is no URL as the sign-in error of the signed-out screen", async () => {
    render(<RootApp />);
    await act(async () => {});
    await act(async () => shell.emit("deep-link-auth", "::not a link::"));
    expect(screen.getByRole("alert").textContent).toContain("Failed to process sign-in callback");
  });
});
