import { act, cleanup, fireEvent, getConfig, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../lib/bridge/testing";
import type { ClientState } from "../../lib/records";
import { makeSessionConfig, normalizeActor, type SessionConfig } from "../../lib/session-config";
import { ShownSession } from "../../lib/shown-session";
import * as api from "./api";
import { ControlPanel } from "./ControlPanel";
import { costEstimate, tokenCounter } from "./estimate";

vi.mock("./api", async (importOriginal) => {
  const real = await importOriginal<typeof import("./api")>();
  return {
    ...real,
    getSessionState: vi.fn(),
    getNextTurn: vi.fn(),
    evaluateContribution: vi.fn(),
    reportProviderFailure: vi.fn(),
    listSessions: vi.fn(),
    endSessionApi: vi.fn(),
    moderatorClose: vi.fn(),
    announceConvergence: vi.fn(),
    requestVote: vi.fn(),
    issueSynthesis: vi.fn(),
    postRobertsAction: vi.fn(),
  };
});
const client = vi.mocked(api);

const baseConfig = (overrides: Partial<SessionConfig> = {}) =>
  makeSessionConfig({
    actors: [
      normalizeActor({ name: "Ada", provider: "claude", model: "claude-sonnet-4-6" }, "a1"),
      normalizeActor({ name: "Bo", provider: "openai", model: "gpt-4o" }, "b1"),
    ],
    maxRounds: 15,
    ...overrides,
  });

let shell: FakeShell;
let onStateChange: ReturnType<typeof vi.fn<(state: ClientState) => void>>;
let onConfigOpen: ReturnType<typeof vi.fn<() => void>>;

function show(clientState: ClientState | null, config: SessionConfig | null = baseConfig()) {
  const props = {
    config,
    clientState,
    shown: new ShownSession(onStateChange, clientState),
    onConfigOpen,
    onThinkingChange: vi.fn(),
    authToken: "tok",
  };
  const view = render(<ControlPanel {...props} />);
  return {
    ...view,
    rerender: (state: ClientState | null) => view.rerender(<ControlPanel {...props} clientState={state} />),
  };
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const summary = { sessionId: "s1", pool: [] };

beforeEach(() => {
  shell = installFakeShell();
  onStateChange = vi.fn();
  onConfigOpen = vi.fn();
  client.getSessionState.mockImplementation(async (id) => ({ sessionId: id, status: "running" }));
  client.listSessions.mockResolvedValue([]);
  client.endSessionApi.mockResolvedValue({});
  client.postRobertsAction.mockResolvedValue(undefined);
  client.announceConvergence.mockResolvedValue(undefined);
  client.requestVote.mockResolvedValue(undefined);
});
afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.clearAllMocks();
});

describe("the session buttons", () => {
  const NAMES = ["Start", "Step", "Auto", "Pause", "Resume", "End", "Export", "Copy", "History", "Config"];
  const cases: [string, ClientState | null, boolean, string[]][] = [
    ["no session", null, true, ["Start", "History", "Config"]],
    ["no session, no configuration", null, false, ["History", "Config"]],
    ["idle", { sessionId: "s1", status: "idle" }, true, ["Start", "History", "Config"]],
    ["running", { sessionId: "s1", status: "running" }, true, ["Step", "Auto", "Pause", "End", "History", "Config"]],
    [
      "paused",
      { sessionId: "s1", status: "paused", summary },
      true,
      ["Resume", "End", "Export", "Copy", "History", "Config"],
    ],
    ["ended", { sessionId: "s1", status: "ended", summary }, true, ["Start", "Export", "Copy", "History", "Config"]],
    ["ended, no configuration", { sessionId: "s1", status: "ended" }, false, ["History", "Config"]],
  ];
  it.each(cases)("%s", (_name, state, withConfig, enabled) => {
    show(state, withConfig ? baseConfig() : null);
    expect(NAMES.filter((name) => !button(name).disabled)).toEqual(enabled);
  });

  it("Step reads ... while a turn is under way", async () => {
    let release!: (v: unknown) => void;
    client.getNextTurn.mockReturnValue(new Promise((r) => (release = r)) as never);
    show({ sessionId: "s1", status: "running" });
    fireEvent.click(button("Step"));
    expect(button("...").disabled).toBe(true);
    await act(async () => release({ isHuman: true }));
    expect(button("Step").disabled).toBe(false);
  });

  it("Auto is marked while on, Config asks the shell for the dialog", async () => {
    // The turn stays under way, so auto mode stays on.
    client.getNextTurn.mockReturnValue(new Promise(() => {}) as never);
    show({ sessionId: "s1", status: "running" });
    await act(async () => fireEvent.click(button("Auto")));
    expect(button("Auto").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(button("Config"));
    expect(onConfigOpen).toHaveBeenCalledTimes(1);
  });

  it("no turn runs on after the bar goes away", async () => {
    vi.useFakeTimers();
    client.getNextTurn.mockResolvedValue({ actorId: "a1", context: { systemPrompt: "", messages: [] } });
    client.evaluateContribution.mockResolvedValue({ passed: false, injection: true });
    shell.handle("call_openai", () => ({ text: "t", prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 }));
    const view = show({ sessionId: "s1", status: "running" });
    await act(async () => fireEvent.click(button("Step")));
    expect(screen.getByText("Quality check: retrying...")).toBeTruthy();
    view.unmount();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(client.getNextTurn).toHaveBeenCalledTimes(1);
  });
});

describe("the turn indicator", () => {
  it.each([
    [null, "Turn: --"],
    [{ status: "running", sessionId: "s1" }, "Turn: --"],
    [{ status: "running", sessionId: "s1", currentTurn: { actorName: "Ada" } }, "Turn: Ada"],
    [{ status: "paused", sessionId: "s1" }, "Paused"],
    [{ status: "ended", sessionId: "s1" }, "Session ended"],
  ])("%j reads %s", (state, text) => {
    show(state);
    expect(screen.getByRole("status").firstChild?.textContent).toBe(text);
  });

  it("counts the tokens of the pool", () => {
    expect(tokenCounter([])).toBe("");
    expect(tokenCounter([{ type: "contribution" } as never])).toBe("");
    expect(
      tokenCounter([
        { tokenCount: { prompt: 9000, completion: 2000, total: 11000 } },
        { type: "session_event" },
        { tokenCount: { prompt: 1000, completion: 345, total: 1345 } },
      ] as never),
    ).toBe("Tokens: 12,345 (10,000in / 2,345out)");
  });

  it("shows a provider's failure text from the service as text", async () => {
    client.getNextTurn.mockResolvedValue({ actorId: "a1", context: { systemPrompt: "", messages: [] } });
    shell.handle("call_openai", () => {
      throw "LLM provider is experiencing issues. Try again shortly.";
    });
    client.reportProviderFailure.mockResolvedValue({ actorName: "<b>Ada</b>", failureCount: 1, maxFailures: 3 });
    const { container } = show({ sessionId: "s1", status: "running" });
    await act(async () => fireEvent.click(button("Step")));
    expect(screen.getByText("<b>Ada</b>: provider error (1/3). Advancing to next actor.")).toBeTruthy();
    expect(container.querySelector("b")).toBeNull();
  });

  it("shows a quality finding and the speaker's name from the service as text", async () => {
    client.getNextTurn.mockResolvedValue({ actorId: "a1", context: { systemPrompt: "", messages: [] } });
    client.evaluateContribution.mockResolvedValue({ passed: false, injection: true, finding: "<b>finding</b>" });
    shell.handle("call_openai", () => ({ text: "t", prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 }));
    const state = { sessionId: "s1", status: "running", currentTurn: { actorName: "<i>Ada</i>" } };
    const { container } = show(state);
    await act(async () => fireEvent.click(button("Step")));
    expect(screen.getByText("Quality check: <b>finding</b>")).toBeTruthy();
    expect(screen.getByText("Turn: <i>Ada</i>")).toBeTruthy();
    expect(container.querySelector("b, i")).toBeNull();
  });
});

describe("the cost estimate", () => {
  it("reads the example of two actors over 15 rounds", () => {
    show(null);
    expect(screen.getByText("~60,000 tokens, est. $0.33 across 2 actors over up to 15 rounds")).toBeTruthy();
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows.map((r) => r.textContent)).toEqual(["Ada (claude-sonnet-4-6)~$0.18", "Bo (gpt-4o)~$0.15"]);
    expect(screen.getByText("Ensure your API keys have sufficient quota.")).toBeTruthy();
  });

  it.each([
    [
      "only humans and custom actors",
      [normalizeActor({ provider: "human" }, "h"), normalizeActor({ provider: "custom" }, "c")],
      15,
      null,
    ],
    [
      "one actor, an unknown model, no maxRounds",
      [normalizeActor({ name: "", provider: "groq", model: "mystery" }, "g")],
      undefined,
      {
        summary: "~20,000 tokens, est. $0.10 across 1 actor over up to 10 rounds",
        rows: [{ label: "groq", model: "mystery", cost: "~$0.10" }],
      },
    ],
  ])("%s", (_name, actors, maxRounds, expected) => {
    const config = baseConfig({ actors });
    if (maxRounds === undefined) delete (config as Record<string, unknown>).maxRounds;
    expect(costEstimate(config)).toEqual(expected);
  });

  it("is shown only before a session", () => {
    const view = show({ sessionId: "s1", status: "running" });
    expect(screen.queryByText(/tokens, est\./)).toBeNull();
    view.rerender({ sessionId: "s1", status: "ended" });
    expect(screen.queryByText(/tokens, est\./)).toBeNull();
  });
});

describe("History", () => {
  it("shows 'No sessions found' without a Close entry", async () => {
    show(null);
    await act(async () => fireEvent.click(button("History")));
    expect(screen.getByText("No sessions found")).toBeTruthy();
    expect(screen.queryByRole("menuitem", { name: "Close" })).toBeNull();
  });

  it("lists sessions, reopens one and closes", async () => {
    client.listSessions.mockResolvedValue([
      { id: "sess-1", status: "paused", createdAt: "2026-02-03T10:00:00Z", updatedAt: "" },
      { id: "0123456789abcdefghijKLMN", status: "ended", createdAt: "2026-02-04T10:00:00Z", updatedAt: "" },
    ]);
    show(null);
    await act(async () => fireEvent.click(button("History")));
    const menu = screen.getByRole("menu", { name: "Session history" });
    const entries = within(menu)
      .getAllByRole("menuitem")
      .map((e) => e.textContent);
    expect(entries[0]).toBe(`sess-1... (paused) — ${new Date("2026-02-03T10:00:00Z").toLocaleDateString()}`);
    expect(entries[1]).toMatch(/^0123456789abcdefghij\.\.\. \(ended\) — /);
    expect(entries[2]).toBe("Close");
    await act(async () => fireEvent.click(within(menu).getAllByRole("menuitem")[0]));
    expect(client.getSessionState).toHaveBeenCalledWith("sess-1", "tok");
    expect(onStateChange).toHaveBeenCalledWith({ sessionId: "sess-1", status: "running" });
    expect(screen.queryByRole("menu", { name: "Session history" })).toBeNull();
  });

  it("two reopens answered out of order show the later pick", async () => {
    client.listSessions.mockResolvedValue([
      { id: "sess-1", status: "ended", createdAt: "", updatedAt: "" },
      { id: "sess-2", status: "paused", createdAt: "", updatedAt: "" },
    ]);
    const answers = new Map<string, (s: ClientState) => void>();
    client.getSessionState.mockImplementation((id) => new Promise((r) => answers.set(id, r)) as never);
    show({ sessionId: "s1", status: "ended" });
    await act(async () => fireEvent.click(button("History")));
    const entries = within(screen.getByRole("menu", { name: "Session history" })).getAllByRole("menuitem");
    fireEvent.click(entries[0]);
    fireEvent.click(entries[1]);
    await act(async () => answers.get("sess-2")!({ sessionId: "sess-2", status: "paused" }));
    await act(async () => answers.get("sess-1")!({ sessionId: "sess-1", status: "ended" }));
    expect(onStateChange.mock.calls).toEqual([[{ sessionId: "sess-2", status: "paused" }]]);
  });

  it("a failed reopen says so and keeps the list open", async () => {
    client.listSessions.mockResolvedValue([{ id: "sess-1", status: "ended", createdAt: "", updatedAt: "" }]);
    client.getSessionState.mockRejectedValue(new Error("Session not found."));
    show(null);
    await act(async () => fireEvent.click(button("History")));
    await act(async () => fireEvent.click(screen.getAllByRole("menuitem")[0]));
    expect(screen.getByText("Failed to load session")).toBeTruthy();
    expect(screen.getByRole("menu", { name: "Session history" })).toBeTruthy();
    fireEvent.click(screen.getByRole("menuitem", { name: "Close" }));
    expect(screen.queryByRole("menu", { name: "Session history" })).toBeNull();
  });
});

describe("Export and Copy", () => {
  // The export code loads lazily; vi.waitFor gets the room the setup gives Testing Library's waits.
  const loaded = { timeout: getConfig().asyncUtilTimeout };

  it("offers the six formats in order and closes on a pick", async () => {
    shell.handle("plugin:dialog|save", () => null);
    show({ sessionId: "s1", status: "ended", summary });
    fireEvent.click(button("Export"));
    const entries = screen.getAllByRole("menuitem").map((e) => e.textContent);
    expect(entries).toEqual([
      "Markdown (.md)",
      "PDF (.pdf)",
      "Word (.docx)",
      "CSV (.csv)",
      "Text (.txt)",
      "JSON (.json)",
    ]);
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "CSV (.csv)" })));
    expect(screen.queryByRole("menu", { name: "Export formats" })).toBeNull();
    await vi.waitFor(
      () =>
        expect(shell.calls.at(-1)?.args).toMatchObject({
          options: { filters: [{ name: "CSV", extensions: ["csv"] }] },
        }),
      loaded,
    );
  });

  it("logs export code that cannot be loaded as that format's failed export", async () => {
    vi.doMock("./exports", () => {
      throw new Error("chunk missing");
    });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      show({ sessionId: "s1", status: "ended", summary });
      fireEvent.click(button("Export"));
      fireEvent.click(screen.getByRole("menuitem", { name: "PDF (.pdf)" }));
      await vi.waitFor(() => expect(logged).toHaveBeenCalledWith("[KX] PDF export failed:", expect.any(Error)), loaded);
      expect(screen.queryByRole("menu", { name: "Export formats" })).toBeNull();
    } finally {
      vi.doUnmock("./exports");
      logged.mockRestore();
    }
  });

  it("shows Done for 2 s only after the clipboard took the summary", async () => {
    vi.useFakeTimers();
    const copied: unknown[] = [];
    let refuse = false;
    shell.handle("plugin:clipboard|write_text", (args) => {
      if (refuse) throw "Clipboard unavailable";
      copied.push(args.text);
      return null;
    });
    show({ sessionId: "s1", status: "ended", summary });
    await act(async () => fireEvent.click(button("Copy")));
    expect(copied).toEqual([JSON.stringify(summary, null, 2)]);
    expect(button("Done")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(2000));
    expect(button("Copy")).toBeTruthy();

    refuse = true;
    await act(async () => fireEvent.click(button("Copy")));
    expect(screen.queryByRole("button", { name: "Done" })).toBeNull();
  });
});

describe("the moderator assistant", () => {
  const withPanel = (panel: object): ClientState => ({ sessionId: "s1", status: "running", moderatorPanel: panel });

  it("labels its buttons from their ids, runs them and refreshes", async () => {
    show(withPanel({ visible: true, type: "convergence", buttons: ["request-vote", "odd-one-out"] }));
    const group = screen.getByRole("group", { name: "Moderator assistant" });
    expect(group.className).toBe("moderator-assistant moderator-assistant-converge");
    expect(within(group).getByText("Consensus forming")).toBeTruthy();
    await act(async () => fireEvent.click(within(group).getByRole("button", { name: "Request Vote" })));
    expect(client.requestVote).toHaveBeenCalledWith("s1", "tok");
    await act(async () => fireEvent.click(within(group).getByRole("button", { name: "Odd One Out" })));
    expect(client.getSessionState).toHaveBeenCalledTimes(2);
    fireEvent.click(within(group).getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("group", { name: "Moderator assistant" })).toBeNull();
  });

  it("end-divergent ends the session without reading the answer", async () => {
    client.endSessionApi.mockResolvedValue({ closingSynthesisNeeded: true, closingSynthesisContext: {} });
    show(withPanel({ visible: true, type: "deadlock", buttons: ["end-divergent"] }));
    expect(screen.getByText("Intervention required")).toBeTruthy();
    await act(async () => fireEvent.click(button("End Divergent")));
    expect(client.endSessionApi).toHaveBeenCalledWith("s1", "human_termination", undefined, "tok");
    expect(shell.calls).toEqual([]);
  });

  it("a failed close shows the filtered error and refreshes nothing", async () => {
    client.moderatorClose.mockRejectedValue(new Error("Failed to close session"));
    show(withPanel({ visible: true, type: "convergence", buttons: ["close-session"] }));
    await act(async () => fireEvent.click(button("Close Session")));
    expect(screen.getByText("An error occurred. Please try again.")).toBeTruthy();
    expect(client.getSessionState).not.toHaveBeenCalled();
  });
});

describe("Robert's Rules", () => {
  it("shows the row only while running with the rules on and sends 'moderator' without one", async () => {
    const view = show({ sessionId: "s1", status: "paused" });
    expect(screen.queryByRole("group", { name: "Robert's Rules actions" })).toBeNull();
    view.rerender({ sessionId: "s1", status: "running" });
    const row = screen.getByRole("group", { name: "Robert's Rules actions" });
    expect(
      within(row)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual([
      "Motion",
      "Second",
      "Vote Aye",
      "Vote Nay",
      "Point of Order",
      "Point of Information",
      "Motion to Adjourn",
    ]);
    await act(async () => fireEvent.click(within(row).getByRole("button", { name: "Second" })));
    expect(client.postRobertsAction).toHaveBeenCalledWith("s1", "second", "moderator", "tok");
    expect(client.getSessionState).toHaveBeenCalledTimes(1);
  });

  it("is hidden with the rules off", () => {
    show({ sessionId: "s1", status: "running" }, baseConfig({ robertsRulesEnabled: false }));
    expect(screen.queryByRole("group", { name: "Robert's Rules actions" })).toBeNull();
  });
});
