import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AUTH_REFRESH_EVENT, useAuth } from "../../lib/auth";
import type { AuthStatus, SignInState } from "../../lib/bridge";
import { installFakeShell, type FakeShell } from "../../lib/bridge/testing";
import { AuthGate } from "./AuthGate";

let shell: FakeShell;
let current: AuthStatus | Error | null;
let mounts: number;

const status = (state: SignInState, extra: Partial<AuthStatus> = {}): AuthStatus => ({
  state,
  profile: "prod",
  is_nonprod: false,
  current_state_since_secs_ago: 10,
  ...extra,
});

beforeEach(() => {
  shell = installFakeShell();
  current = null;
  mounts = 0;
  // No answer at all until a test sets one: the first poll then stays pending.
  shell.handle("auth_status", () => {
    if (current === null) return new Promise(() => {});
    if (current instanceof Error) throw current.message;
    return current;
  });
  shell.handle("auth_record_input_activity", () => null);
  shell.handle("auth_sign_out", () => null);
  shell.handle("plugin:shell|open", () => null);
});
afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Stands in for the shell: counts its mounts and offers the gate's sign-out.
function Child() {
  const { signOut } = useAuth();
  useEffect(() => {
    mounts += 1;
  }, []);
  return (
    <div>
      <p>the window</p>
      <textarea aria-label="Notes" />
      <button onClick={() => void signOut()}>Leave</button>
    </div>
  );
}

async function mount(error: string | null = null) {
  const view = render(
    <AuthGate signInErrorMessage={error}>
      <Child />
    </AuthGate>,
  );
  await act(async () => {});
  return view;
}

async function poll(next: AuthStatus | Error) {
  current = next;
  await act(async () => {
    window.dispatchEvent(new Event(AUTH_REFRESH_EVENT));
  });
}

const calls = (name: string) => shell.calls.filter((c) => c.name === name).length;

describe("AuthGate shows", () => {
  it.each([
    ["nothing but the window before the first status", null, true, []],
    [
      "the signed-out screen alone",
      status("signed_out"),
      false,
      ["Sign In with Browser", "Sign in with your Marrowfold account to get started."],
    ],
    ["the window when authenticated", status("authenticated"), true, []],
    ["the window and the lock when locked", status("locked"), true, ["Session Locked", "Re-authenticate"]],
  ])("%s", async (_case, given, windowShown, texts) => {
    current = given;
    await mount();
    expect(screen.queryByText("the window") !== null).toBe(windowShown);
    for (const text of texts) expect(screen.getByText(text)).toBeTruthy();
    if (given?.state !== "signed_out") expect(screen.queryByText("Sign In with Browser")).toBeNull();
    if (given?.state !== "locked") expect(screen.queryByText("Session Locked")).toBeNull();
  });

  it.each([
    ["the window's", "authenticated", () => screen.getByRole("button", { name: "Leave" })],
    ["the lock's", "locked", () => within(screen.getByRole("dialog")).getByRole("button", { name: "Sign Out" })],
  ] as const)(
    "the signed-out notice after %s own sign-out, until a status says authenticated",
    async (_from, from, press) => {
      current = status(from);
      await mount();
      current = status("signed_out");
      await act(async () => fireEvent.click(press()));
      expect(calls("auth_sign_out")).toBe(1);
      expect(screen.queryByText("Session Locked")).toBeNull();
      expect(screen.getByRole("status").textContent).toBe("You've signed out successfully.");
      expect(screen.getByRole("button", { name: "Sign Back In" })).toBeTruthy();
      expect(screen.queryByText(/Sign in with your Marrowfold account/)).toBeNull();
      expect(screen.queryByText(/This will open your default browser/)).toBeNull();

      await poll(status("authenticated"));
      await poll(status("signed_out"));
      // A later sign-out by the native gate invites afresh.
      expect(screen.getByRole("button", { name: "Sign In with Browser" })).toBeTruthy();
      expect(screen.queryByText("You've signed out successfully.")).toBeNull();
    },
  );

  it("no notice when the sign-out fails, and polls anyway", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    current = status("authenticated");
    await mount();
    shell.handle("auth_sign_out", () => {
      throw "Sign-out failed";
    });
    const polls = calls("auth_status");
    current = status("signed_out");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Leave" })));
    expect(log).toHaveBeenCalledWith("[auth-gate] sign_out failed:", expect.any(Error));
    expect(calls("auth_status")).toBe(polls + 1);
    expect(screen.getByRole("button", { name: "Sign In with Browser" })).toBeTruthy();
  });

  it("a lock over the window without remounting it, inert beneath, lifted by the next status", async () => {
    current = status("authenticated");
    await mount();
    expect(mounts).toBe(1);
    await poll(status("locked"));
    expect(screen.getByRole("heading", { name: "Session Locked" })).toBeTruthy();
    expect(screen.getByText("the window").closest("[inert]")).not.toBeNull();
    expect(screen.getByRole("dialog").closest("[inert]")).toBeNull();
    await poll(status("authenticated"));
    expect(screen.queryByText("Session Locked")).toBeNull();
    expect(screen.getByText("the window").closest("[inert]")).toBeNull();
    expect(mounts).toBe(1);
  });

  it("a lock takes the caret out of the window's text box", async () => {
    current = status("authenticated");
    await mount();
    const notes = screen.getByRole("textbox", { name: "Notes" });
    notes.focus();
    expect(document.activeElement).toBe(notes);
    await poll(status("locked"));
    expect(document.activeElement).not.toBe(notes);
  });

  it("the sign-in error on the signed-out screen only", async () => {
    current = status("locked");
    const view = await mount("Sign-in failed: Nope. Please try again.");
    expect(screen.queryByRole("alert")).toBeNull();
    await poll(status("signed_out"));
    view.rerender(
      <AuthGate signInErrorMessage="Sign-in failed: Nope. Please try again.">
        <Child />
      </AuthGate>,
    );
    expect(screen.getByRole("alert").textContent).toContain("Sign-in failed: Nope. Please try again.");
    expect(screen.getByRole("alert").textContent).toContain(
      "If this persists, try closing and reopening the app, or check your internet connection.",
    );
  });

  it.each([
    ["the signed-out screen", status("signed_out", { is_nonprod: true, profile: "staging" })],
    ["the window", status("authenticated", { is_nonprod: true, profile: "staging" })],
  ])("the non-production banner across %s", async (_case, given) => {
    current = given;
    await mount();
    expect(screen.getByRole("note").textContent).toBe("AUTH PROFILE: STAGING — NOT FOR PRODUCTION USE");
  });
});

describe("AuthGate", () => {
  it("polls at mount, every 5 seconds and on the refresh event; a failed poll keeps the status", async () => {
    vi.useFakeTimers();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    current = status("authenticated");
    await mount();
    expect(calls("auth_status")).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(4999));
    expect(calls("auth_status")).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(calls("auth_status")).toBe(2);
    await poll(new Error("bridge down"));
    expect(calls("auth_status")).toBe(3);
    expect(log).toHaveBeenCalledWith("[auth-gate] status poll failed:", expect.any(Error));
    expect(screen.getByText("the window")).toBeTruthy();
  });

  it("renders nothing for a poll that only finds the same status older; freshness still reads its age", async () => {
    vi.useFakeTimers();
    let renders = 0;
    let isFresh: (maxAgeSecs: number) => boolean = () => true;
    function Reader() {
      const { isAuthFresh } = useAuth();
      renders += 1;
      isFresh = isAuthFresh;
      return null;
    }
    const age = (secs: number, extra: Partial<AuthStatus> = {}) =>
      status("authenticated", { authenticated_since_secs_ago: secs, current_state_since_secs_ago: secs, ...extra });
    current = age(290);
    render(
      <AuthGate signInErrorMessage={null}>
        <Reader />
      </AuthGate>,
    );
    await act(async () => {});
    const settled = renders;
    // Twelve polls, 5 s apart, each reporting the state 5 s older: the same status.
    for (let i = 1; i <= 12; i++) {
      current = age(290 + 5 * i);
      await act(async () => vi.advanceTimersByTimeAsync(5000));
    }
    expect(calls("auth_status")).toBe(13);
    expect(renders).toBe(settled);
    expect(isFresh(300)).toBe(false);
    expect(isFresh(400)).toBe(true);

    // Each change renders: a new sign-in restarts the ages, then a lock, then the banner.
    for (const next of [age(0), age(5, { state: "locked", current_state_since_secs_ago: 0 })]) {
      current = next;
      await act(async () => vi.advanceTimersByTimeAsync(5000));
    }
    expect(renders).toBe(settled + 2);
    await poll({ ...current, is_nonprod: true, profile: "staging" });
    expect(renders).toBe(settled + 3);
  });

  it("reports every input in every state, and stops at unmount", async () => {
    current = status("locked");
    const view = await mount();
    for (const type of ["mousedown", "keydown", "wheel", "touchstart"]) fireEvent(window, new Event(type));
    expect(calls("auth_record_input_activity")).toBe(4);
    expect(current.state).toBe("locked");
    view.unmount();
    fireEvent(window, new Event("keydown"));
    expect(calls("auth_record_input_activity")).toBe(4);
  });

  it("opens the sign-in page in the default browser from the signed-out screen and from the lock", async () => {
    current = status("signed_out");
    await mount();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sign In with Browser" })));
    await poll(status("locked"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Re-authenticate" })));
    const opened = shell.calls.filter((c) => c.name === "plugin:shell|open").map((c) => c.args.path);
    expect(opened).toHaveLength(2);
    for (const url of opened) expect(url).toMatch(/\/sign-in\?redirect=desktop&fresh=true$/);
  });
});
