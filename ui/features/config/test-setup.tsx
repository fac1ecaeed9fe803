// A dialog mounted below a sign-in context, against a fake shell and a fake data project.
import { cleanup, render } from "@testing-library/react";
import { type Mock, afterEach, vi } from "vitest";
import { AuthContext, type AuthContextValue, isStatusFresh } from "../../lib/auth";
import type { AuthStatus } from "../../lib/bridge";
import { type FakeShell, installFakeShell } from "../../lib/bridge/testing";
import { type Actor, type SessionConfig, makeSessionConfig } from "../../lib/session-config";
import { ConfigModal } from "./ConfigModal";

/** Test-file set-up: time for a whole dialog per test, and a clean page after each. */
export function dialogTests() {
  // A loaded machine needs more than the default time to render the dialog.
  vi.setConfig({ testTimeout: 20000 });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    delete window.__shell;
  });
}

export interface DialogSetup {
  shell: FakeShell;
  /** Answers of the native confirmation box, in order; each question is recorded. */
  confirmAnswers: boolean[];
  questions: string[];
  stored: Record<string, string>;
  clipboard: string[];
  onSave: Mock<(config: SessionConfig) => void>;
  onClose: Mock<() => void>;
  fetch: ReturnType<typeof vi.fn>;
  auth: AuthContextValue;
}

type FetchAnswer = (url: string, init: RequestInit) => Response | Promise<Response>;

export function fresh(ageSecs = 10): AuthStatus {
  return {
    state: "authenticated",
    profile: "prod",
    is_nonprod: false,
    authenticated_since_secs_ago: ageSecs,
    current_state_since_secs_ago: ageSecs,
  };
}

export function mountDialog(
  options: {
    initialConfig?: SessionConfig | null;
    authToken?: string | null;
    stored?: Record<string, string>;
    fetch?: FetchAnswer;
    status?: AuthStatus;
  } = {},
) {
  const shell = installFakeShell();
  const setup: DialogSetup = {
    shell,
    confirmAnswers: [],
    questions: [],
    stored: { ...(options.stored ?? {}) },
    clipboard: [],
    onSave: vi.fn<(config: SessionConfig) => void>(),
    onClose: vi.fn<() => void>(),
    fetch: vi.fn(options.fetch ?? (async () => new Response("[]", { status: 200 }))),
    auth: {
      status: options.status ?? fresh(),
      signIn: vi.fn(async () => {}),
      signOut: vi.fn(async () => {}),
      recordInputActivity: vi.fn(),
      isAuthFresh: (max) => isStatusFresh(options.status ?? fresh(), max),
      refreshStatus: vi.fn(async () => {}),
    },
  };
  shell.handle("plugin:dialog|confirm", (args) => {
    setup.questions.push(String(args.message));
    return setup.confirmAnswers.shift() ?? false;
  });
  shell.handle("get_api_key_status", () =>
    Object.fromEntries(
      ["claude", "openai", "gemini", "mistral", "groq", "xai", "perplexity"].map((p) => [p, p in setup.stored]),
    ),
  );
  shell.handle("get_api_key", (args) => setup.stored[String(args.provider)] ?? null);
  shell.handle("set_api_keys", () => null);
  shell.handle("save_session_config", () => null);
  shell.handle("plugin:clipboard|write_text", (args) => {
    setup.clipboard.push(String(args.text));
    return null;
  });
  vi.stubGlobal("fetch", setup.fetch);

  const dialog = (auth: AuthContextValue) => (
    <AuthContext.Provider value={auth}>
      <ConfigModal
        initialConfig={options.initialConfig ?? null}
        authToken={options.authToken === undefined ? null : options.authToken}
        onClose={setup.onClose}
        onSave={setup.onSave}
      />
    </AuthContext.Provider>
  );
  const view = render(dialog(setup.auth));
  /** A new sign-in status, as the gate's next poll brings it. */
  const setStatus = (status: AuthStatus) =>
    view.rerender(dialog({ ...setup.auth, status, isAuthFresh: (max) => isStatusFresh(status, max) }));
  return { ...setup, view, setStatus };
}

export const calls = (shell: FakeShell, name: string) => shell.calls.filter((c) => c.name === name).map((c) => c.args);

export const STATEMENT = "Decide which of the three vendors we should pick for the platform";
export const CRITERION = "A vendor is chosen with reasons";

export const actor = (id: string, role: string, extra: Partial<Actor> = {}): Actor => ({
  id,
  name: `Name ${id}`,
  provider: "openai",
  model: "gpt-4o",
  role,
  status: "active",
  color: "#74AA9C",
  isVotingMember: true,
  canRaisePointOfInformation: false,
  ...extra,
});

/** A configuration that passes the checks; its second actor carries its own key. */
export const validConfig = (extra: Partial<SessionConfig> = {}) =>
  makeSessionConfig({
    objective: { id: "", statement: STATEMENT, successCriteria: [CRITERION], isMet: false },
    actors: [actor("m", "moderator"), actor("d", "deliberator", { apiKey: "sk-actor-own" })],
    ...extra,
  });
