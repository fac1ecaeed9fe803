import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AuthContext, isStatusFresh, type AuthContextValue } from "../lib/auth";
import type { AuthStatus } from "../lib/bridge";
import { ReauthConfirm } from "./ReauthConfirm";

afterEach(cleanup);

const status = (state: AuthStatus["state"], age: number): AuthStatus => ({
  state,
  profile: "prod",
  is_nonprod: false,
  current_state_since_secs_ago: age,
});

function context(current: AuthStatus, signIn = vi.fn(async () => {})): AuthContextValue {
  return {
    status: current,
    signIn,
    signOut: vi.fn(async () => {}),
    recordInputActivity: vi.fn(),
    isAuthFresh: (max) => isStatusFresh(current, max),
    refreshStatus: vi.fn(async () => {}),
  };
}

function confirmUnder(value: AuthContextValue, onConfirmed: () => void, onCancel = vi.fn()) {
  return (
    <AuthContext.Provider value={value}>
      <div inert>
        <ReauthConfirm label="Reveal the stored key" onConfirmed={onConfirmed} onCancel={onCancel} />
      </div>
    </AuthContext.Provider>
  );
}

describe("ReauthConfirm", () => {
  it("confirms at once, showing nothing, when the sign-in is fresh", () => {
    const onConfirmed = vi.fn();
    render(confirmUnder(context(status("authenticated", 300)), onConfirmed));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(onConfirmed).toHaveBeenCalledTimes(1);
  });

  it("asks while stale, signs in on request, and confirms by itself once a fresh status arrives", async () => {
    const onConfirmed = vi.fn();
    const signIn = vi.fn(async () => {});
    const view = render(confirmUnder(context(status("authenticated", 301), signIn), onConfirmed));
    const dialog = screen.getByRole("dialog", { name: "Confirm it's you" });
    expect(dialog.textContent).toContain(
      "Reveal the stored key. For your protection, please re-authenticate to continue.",
    );
    // Rendered at the body, outside a window made inert by a lock.
    expect(dialog.closest("[inert]")).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Re-authenticate" })));
    expect(signIn).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("dialog")).toBeTruthy();
    view.rerender(confirmUnder(context(status("locked", 0), signIn), onConfirmed));
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(onConfirmed).not.toHaveBeenCalled();
    view.rerender(confirmUnder(context(status("authenticated", 0), signIn), onConfirmed));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(onConfirmed).toHaveBeenCalledTimes(1);
  });

  it("cancels on Cancel only: clicks beside the card and keys leave it open", () => {
    const onConfirmed = vi.fn();
    const onCancel = vi.fn();
    render(confirmUnder(context(status("authenticated", 900)), onConfirmed, onCancel));
    fireEvent.click(document.querySelector(".reauth-backdrop")!);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onConfirmed).not.toHaveBeenCalled();
  });
});
