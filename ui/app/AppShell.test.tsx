import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AuthContext, type AuthContextValue } from "../lib/auth";
import type { AuthStatus, SignInState } from "../lib/bridge";
import { installFakeShell, type FakeShell } from "../lib/bridge/testing";
import { makeSessionConfig, type SessionConfig } from "../lib/session-config";
import { AppShell } from "./AppShell";
import { ErrorBoundary } from "./ErrorBoundary";

// The hosted views are stood in for by small ones that show their inputs as text.
// A view named in `failing` throws while rendering.
const failing = vi.hoisted(() => new Set<string>());
const failIf = (view: string): null => {
  if (failing.has(view)) throw new Error(`${view} cannot render`);
  return null;
};
const session = vi.hoisted(() => ({
  findResumableSession: vi.fn(async (_token: string): Promise<Record<string, unknown> | null> => null),
  setActorStatus: vi.fn(async (): Promise<Record<string, unknown> | null> => null),
}));
vi.mock("../features/session", () => ({
  ...session,
  submitHumanInput: vi.fn(async () => null),
  ControlPanel: (p: {
    authToken: string | null;
    config: SessionConfig | null;
    onConfigOpen: () => void;
    shown: { claim: () => (s: Record<string, unknown>) => boolean };
  }) => (
    <div>
      {failIf("ControlPanel")}
      <p>control token: {p.authToken}</p>
      <p>control actors: {p.config?.actors.map((a) => `${a.name}=${a.status}`).join(",") ?? "none"}</p>
      <button onClick={p.onConfigOpen}>Config</button>
      <button onClick={() => p.shown.claim()({ sessionId: "s1", status: "running", currentRound: 2, pool: [] })}>
        Run
      </button>
    </div>
  ),
}));
vi.mock("../features/panels", () => ({
  ObjectiveBar: (p: { objective?: { statement: string }; onThemeChange: (t: string) => void }) => (
    <div>
      <p>objective: {p.objective?.statement ?? "none"}</p>
      <button onClick={() => p.onThemeChange("light")}>Light</button>
    </div>
  ),
  ParticipantPanel: (p: {
    actors: { id: string; name: string; status: string }[];
    activeActorId: string | null;
    maxRounds: number;
    currentRound: number;
    onStatusChange: (id: string, status: string) => void;
  }) => (
    <div>
      <p>
        rounds: {p.currentRound}/{p.maxRounds}
      </p>
      <p>on deck: {p.activeActorId ?? "nobody"}</p>
      {p.actors.map((a) => (
        <button key={a.id} onClick={() => p.onStatusChange(a.id, "muted")}>
          mute {a.name}
        </button>
      ))}
    </div>
  ),
  AuditLog: (p: { onCollapse: () => void }) => <button onClick={p.onCollapse}>Collapse</button>,
}));
vi.mock("../features/transcript", () => ({
  ChatStream: (p: { chatTheme: string }) => (
    <p>
      {failIf("ChatStream")}theme: {p.chatTheme}
    </p>
  ),
}));
vi.mock("../features/config", () => {
  const ConfigModal = (p: {
    initialConfig: SessionConfig | null;
    onSave: (c: SessionConfig) => void;
    onClose: () => void;
  }) => {
    const [opened] = useState(() => Date.now() + Math.random());
    failIf("ConfigModal");
    return (
      <div role="dialog" aria-label="Configuration" data-opened={opened}>
        <button
          onClick={() =>
            p.onSave({
              ...(p.initialConfig ?? makeSessionConfig()),
              objective: { id: "o", statement: "Saved", successCriteria: [], isMet: false },
            })
          }
        >
          Save
        </button>
        <button onClick={p.onClose}>Close</button>
      </div>
    );
  };
  // The dialog's code loads when first opened; "config code" makes that load fail.
  return {
    get ConfigModal() {
      failIf("config code");
      return ConfigModal;
    },
  };
});

let shell: FakeShell;
let stored: unknown;
let token: string | null | Error;

beforeEach(() => {
  shell = installFakeShell();
  stored = null;
  token = "desktop-1";
  shell.handle("auth_get_token_for_request", () => {
    if (token instanceof Error) throw token.message;
    return token;
  });
  shell.handle("auth_set_session_active", () => null);
  shell.handle("load_session_config", () => stored);
  shell.handle("plugin:shell|open", () => null);
  session.findResumableSession.mockClear().mockResolvedValue(null);
  session.setActorStatus.mockClear().mockResolvedValue(null);
  failing.clear();
});
afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.restoreAllMocks();
});

function auth(state: SignInState | null, signOut = vi.fn(async () => {})): AuthContextValue {
  const status: AuthStatus | null = state && { state, profile: "prod", is_nonprod: false };
  return {
    status,
    signIn: vi.fn(async () => {}),
    signOut,
    recordInputActivity: vi.fn(),
    isAuthFresh: () => false,
    refreshStatus: vi.fn(async () => {}),
  };
}

const shellUnder = (value: AuthContextValue, signIns = 0) => (
  <AuthContext.Provider value={value}>
    <AppShell signIns={signIns} />
  </AuthContext.Provider>
);

async function mount(state: SignInState | null, signIns = 0) {
  const view = render(shellUnder(auth(state), signIns));
  await act(async () => {});
  return view;
}

const named = (name: string) => shell.calls.filter((c) => c.name === name);
const nativeCalls = () => shell.calls.map((c) => c.name).filter((n) => !n.startsWith("plugin:"));

describe("AppShell reactions", () => {
  it("ask for the token, report the session flag and load the configuration, in that order; then look for a session", async () => {
    await mount("authenticated");
    expect(nativeCalls()).toEqual(["auth_get_token_for_request", "auth_set_session_active", "load_session_config"]);
    expect(named("auth_set_session_active")[0].args).toEqual({ active: false });
    expect(session.findResumableSession).toHaveBeenCalledTimes(1);
    expect(session.findResumableSession).toHaveBeenCalledWith("desktop-1");
  });

  it.each([
    ["before the first status", null, 0],
    ["while signed out", "signed_out" as const, 0],
  ])("ask for no token %s, and render nothing", async (_case, state, asked) => {
    const view = await mount(state);
    expect(named("auth_get_token_for_request")).toHaveLength(asked);
    expect(named("load_session_config")).toHaveLength(1);
    expect(view.container.childNodes).toHaveLength(0);
  });

  it.each([
    ["a null token", null, []],
    ["a failed token request", new Error("gate down"), ["[KX] auth_get_token_for_request failed:"]],
  ])("render nothing with %s", async (_case, answer, logged) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    token = answer;
    const view = await mount("authenticated");
    expect(view.container.childNodes).toHaveLength(0);
    expect(log.mock.calls.map((c) => c[0])).toEqual(logged);
    expect(session.findResumableSession).not.toHaveBeenCalled();
  });

  it("ask for the token and report the session flag again after a sign-in while signed in, and on a lock", async () => {
    const value = auth("authenticated");
    const view = render(shellUnder(value, 0));
    await act(async () => {});
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Run" })));
    expect(named("auth_set_session_active").map((c) => c.args.active)).toEqual([false, true]);
    view.rerender(shellUnder({ ...value }, 1));
    await act(async () => {});
    expect(named("auth_get_token_for_request")).toHaveLength(2);
    expect(named("auth_set_session_active").map((c) => c.args.active)).toEqual([false, true, true]);
    view.rerender(shellUnder(auth("locked"), 1));
    await act(async () => {});
    expect(named("auth_get_token_for_request")).toHaveLength(3);
    expect(named("load_session_config")).toHaveLength(1);
  });

  it("take a resumable session as the window's", async () => {
    session.findResumableSession.mockResolvedValue({
      sessionId: "s9",
      status: "running",
      currentRound: 4,
      maxRounds: 9,
    });
    await mount("authenticated");
    expect(screen.getByText("rounds: 4/9")).toBeTruthy();
    expect(named("auth_set_session_active").map((c) => c.args.active)).toEqual([false, true]);
  });

  it("drop a resumable session found after a session was started", async () => {
    let found!: (s: Record<string, unknown>) => void;
    session.findResumableSession.mockReturnValue(new Promise((r) => (found = r)));
    await mount("authenticated");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Run" })));
    await act(async () => found({ sessionId: "s9", status: "running", currentRound: 4, maxRounds: 9 }));
    expect(screen.getByText("rounds: 2/15")).toBeTruthy();
  });

  it("log a configuration that cannot be loaded and go on without one", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    shell.handle("load_session_config", () => {
      throw "unreadable";
    });
    await mount("authenticated");
    expect(warn).toHaveBeenCalledWith("[persistence] load failed:", expect.any(Error));
    expect(screen.getByText("objective: none")).toBeTruthy();
  });
});

describe("AppShell layout", () => {
  it("without a stored configuration: no objective, no participants, the round limit 15", async () => {
    await mount("authenticated");
    expect(screen.getByText("objective: none")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /^mute/ })).toBeNull();
    expect(screen.getByText("rounds: 0/15")).toBeTruthy();
    expect(screen.getByText("control token: desktop-1")).toBeTruthy();
    expect(screen.getByText("theme: dark")).toBeTruthy();
  });

  it("the stored configuration, with the defaults under it and the status overrides over it, also after a save", async () => {
    stored = {
      objective: { id: "o", statement: "Stored", successCriteria: [], isMet: false },
      maxRounds: 7,
      actors: [
        { id: "m", name: "Mod", role: "moderator", status: "active" },
        { id: "a", name: "Ada", role: "deliberator", status: "active" },
        { id: "b", name: "Bob", role: "critic", status: "active" },
      ],
    };
    await mount("authenticated");
    expect(screen.getByText("objective: Stored")).toBeTruthy();
    expect(screen.getByText("rounds: 0/7")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "mute Ada" }));
    expect(screen.getByText("control actors: Mod=active,Ada=muted,Bob=active")).toBeTruthy();
    // No session: nothing is sent to the service.
    expect(session.setActorStatus).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Config" }));
    fireEvent.click(await screen.findByRole("button", { name: "Save" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("objective: Saved")).toBeTruthy();
    expect(screen.getByText("control actors: Mod=active,Ada=muted,Bob=active")).toBeTruthy();

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Run" })));
    expect(screen.getByText("on deck: b")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "mute Bob" })));
    expect(session.setActorStatus).toHaveBeenCalledWith("s1", "b", "muted", "desktop-1");
    expect(screen.getByText("on deck: nobody")).toBeTruthy();
  });

  it("the dialog afresh at each opening; Close only closes it", async () => {
    await mount("authenticated");
    fireEvent.click(screen.getByRole("button", { name: "Config" }));
    const first = (await screen.findByRole("dialog")).dataset.opened;
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("objective: none")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Config" }));
    expect((await screen.findByRole("dialog")).dataset.opened).not.toBe(first);
  });

  it("the audit log collapses to its tab and opens again; the theme follows the objective bar", async () => {
    await mount("authenticated");
    fireEvent.click(screen.getByRole("button", { name: "Collapse" }));
    const tab = screen.getByRole("button", { name: "Audit Log" });
    expect(tab.getAttribute("title")).toBe("Show Audit Log");
    fireEvent.click(tab);
    expect(screen.getByRole("button", { name: "Collapse" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Light" }));
    expect(screen.getByText("theme: light")).toBeTruthy();
  });

  it("the footer opens the account page and signs out", async () => {
    const signOut = vi.fn(async () => {});
    render(shellUnder(auth("authenticated", signOut)));
    await act(async () => {});
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Account" })));
    expect(named("plugin:shell|open").map((c) => c.args.path)).toEqual([expect.stringMatching(/\/user$|^$/)]);
    fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    expect(signOut).toHaveBeenCalledTimes(1);
  });
});

describe("a view that fails to render", () => {
  it.each([
    ["the transcript", "ChatStream", "theme: dark"],
    ["the control bar", "ControlPanel", "control token: desktop-1"],
  ])("%s leaves a message, the other views and Sign Out; a sign-in renders it afresh", async (_l, view, shown) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    failing.add(view);
    const signOut = vi.fn(async () => {});
    const value = auth("authenticated", signOut);
    const rendered = render(shellUnder(value, 0));
    await act(async () => {});
    expect(screen.getByRole("alert").textContent).toBe(
      "Something went wrong in this window.Sign out and sign in again to reload the window. Your stored configuration is not affected.",
    );
    expect(screen.queryByText(shown)).toBeNull();
    expect(screen.getAllByText(/^objective: |^control token: /)).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    expect(signOut).toHaveBeenCalledTimes(1);

    failing.clear();
    rendered.rerender(shellUnder({ ...value }, 1));
    await act(async () => {});
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText(shown)).toBeTruthy();
  });

  it("the dialog leaves a message whose Close closes it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    failing.add("ConfigModal");
    await mount("authenticated");
    fireEvent.click(screen.getByRole("button", { name: "Config" }));
    expect((await screen.findByRole("alert")).textContent).toContain("Something went wrong in this window.");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("theme: dark")).toBeTruthy();
  });

  it("the dialog's code that cannot be loaded leaves the same message, and Close closes it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    failing.add("config code");
    // A fresh window, whose dialog code has not been asked for yet.
    vi.resetModules();
    const { AppShell: FreshShell } = await import("./AppShell");
    const { AuthContext: FreshAuth } = await import("../lib/auth");
    render(
      <FreshAuth.Provider value={auth("authenticated")}>
        <FreshShell />
      </FreshAuth.Provider>,
    );
    await act(async () => {});
    fireEvent.click(screen.getByRole("button", { name: "Config" }));
    expect((await screen.findByRole("alert")).textContent).toContain("Close it and try again.");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "Sign Out" })).toBeTruthy();
  });

  it("the last resort asks to reopen the program", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Broken(): never {
      throw new Error("broken view");
    }
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("alert").textContent).toContain("Close and reopen Parleywick to continue.");
  });
});
