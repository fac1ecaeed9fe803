import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../lib/bridge/testing";
import type { ClientState } from "../../lib/records";
import { makeSessionConfig, normalizeActor, type SessionConfig } from "../../lib/session-config";
import { ShownSession } from "../../lib/shown-session";
import * as api from "./api";
import { SessionDriver, TEXTS } from "./driver";

vi.mock("./api", async (importOriginal) => {
  const real = await importOriginal<typeof import("./api")>();
  const fake = () => vi.fn();
  return {
    ...real,
    createSession: fake(),
    getSessionState: fake(),
    getNextTurn: fake(),
    evaluateContribution: fake(),
    postRoundSynthesis: fake(),
    endSessionApi: fake(),
    postClosingSynthesis: fake(),
    pauseSession: fake(),
    resumeSession: fake(),
    reportProviderFailure: fake(),
    getClarificationContext: fake(),
    postInquiryAnswer: fake(),
  };
});
const client = vi.mocked(api);

const TEN_WORDS = "Agree on one plan for the river crossing by Friday";
const CRITERION = "Every member accepts the plan";
const ctx = { systemPrompt: "sys", messages: [{ role: "user", content: "go" }] };
const llmResult = { text: "I propose a bridge.", prompt_tokens: 7, completion_tokens: 3, total_tokens: 10 };

function config(overrides: Partial<SessionConfig> = {}): SessionConfig {
  return makeSessionConfig({
    objective: { id: "", statement: TEN_WORDS, successCriteria: [CRITERION], isMet: false },
    actors: [
      normalizeActor({ name: "Mod", role: "moderator", provider: "claude", model: "claude-sonnet-4-6" }, "m1"),
      normalizeActor({ name: "Ada", provider: "claude", model: "claude-opus-4-6", apiKey: "ada-key" }, "a1"),
      normalizeActor({ name: "Bo", provider: "mistral", model: "mistral-large-latest" }, "b1"),
    ],
    ...overrides,
  });
}

const running = (extra: Record<string, unknown> = {}): ClientState => ({
  sessionId: "s1",
  status: "running",
  ...extra,
});

let shell: FakeShell;
let llmCalls: { name: string; args: Record<string, unknown> }[];
let llmAnswer: (name: string, args: Record<string, unknown>) => unknown;

function setup(cfg: SessionConfig | null = config(), state: ClientState | null = running()) {
  const seen = {
    errorText: null as string | null,
    autoMode: false,
    turnInProgress: false,
    states: [] as ClientState[],
    thinking: [] as (string | null)[],
  };
  const inputs = {
    config: cfg,
    clientState: state,
    authToken: "tok",
    shown: new ShownSession((s) => seen.states.push(s), state),
    onThinkingChange: (name: string | null) => seen.thinking.push(name),
  };
  const driver = new SessionDriver(inputs, {
    setErrorText: (t) => (seen.errorText = t),
    setAutoMode: (on) => (seen.autoMode = on),
    setTurnInProgress: (on) => (seen.turnInProgress = on),
  });
  return { driver, seen, inputs };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
  shell = installFakeShell();
  llmCalls = [];
  llmAnswer = () => llmResult;
  for (const name of ["call_claude", "call_openai", "call_gemini", "call_openai_compatible"]) {
    shell.handle(name, (args) => {
      llmCalls.push({ name, args });
      return llmAnswer(name, args);
    });
  }
  client.createSession.mockResolvedValue({ sessionId: "s1" });
  client.getSessionState.mockImplementation(async (id) => ({ sessionId: id, status: "running" }));
  client.getNextTurn.mockResolvedValue({
    actorId: "a1",
    actorName: "Ada",
    actorProvider: "claude",
    actorModel: "claude-opus-4-6",
    context: ctx,
  });
  client.evaluateContribution.mockResolvedValue({ passed: true });
  client.endSessionApi.mockResolvedValue({ closingSynthesisNeeded: false });
  client.postClosingSynthesis.mockResolvedValue(undefined);
  client.pauseSession.mockResolvedValue(undefined);
  client.resumeSession.mockResolvedValue(undefined);
  client.postRoundSynthesis.mockResolvedValue({ sessionEnded: false });
  client.reportProviderFailure.mockResolvedValue({});
  client.getClarificationContext.mockResolvedValue(undefined);
  client.postInquiryAnswer.mockResolvedValue(undefined);
});

afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.clearAllMocks();
});

describe("startSession", () => {
  const words = (n: number) => Array.from({ length: n }, (_, i) => `w${i}`).join(" ");
  const cases: [string, Partial<SessionConfig>, string | null][] = [
    [
      "9 words",
      { objective: { id: "", statement: words(9), successCriteria: [CRITERION], isMet: false } },
      TEXTS.objective,
    ],
    ["10 words", { objective: { id: "", statement: words(10), successCriteria: [CRITERION], isMet: false } }, null],
    [
      "blank criteria",
      { objective: { id: "", statement: TEN_WORDS, successCriteria: ["  ", ""], isMet: false } },
      TEXTS.noCriterion,
    ],
    [
      "a short criterion",
      { objective: { id: "", statement: TEN_WORDS, successCriteria: [CRITERION, "  too short here  "], isMet: false } },
      'Criterion too short: "too short here". Each must be at least 5 words. Open Config to update.',
    ],
    ["only a moderator", { actors: [normalizeActor({ role: "moderator" }, "m1")] }, TEXTS.actors],
    ["one deliberator, no moderator", { actors: [normalizeActor({ name: "Ada" }, "a1")] }, null],
    // Two failures at once: the earlier check's message wins.
    [
      "9 words and blank criteria",
      { objective: { id: "", statement: words(9), successCriteria: [" "], isMet: false } },
      TEXTS.objective,
    ],
    [
      "blank criteria and only a moderator",
      {
        objective: { id: "", statement: TEN_WORDS, successCriteria: [""], isMet: false },
        actors: [normalizeActor({ role: "moderator" }, "m1")],
      },
      TEXTS.noCriterion,
    ],
    [
      "a short criterion and only a moderator",
      {
        objective: { id: "", statement: TEN_WORDS, successCriteria: ["too short here"], isMet: false },
        actors: [normalizeActor({ role: "moderator" }, "m1")],
      },
      'Criterion too short: "too short here". Each must be at least 5 words. Open Config to update.',
    ],
  ];
  it.each(cases)("%s", async (_name, overrides, refused) => {
    const { driver, seen } = setup(config(overrides), null);
    await driver.startSession();
    expect(seen.errorText).toBe(refused);
    expect(client.createSession).toHaveBeenCalledTimes(refused === null ? 1 : 0);
    expect(client.getNextTurn).not.toHaveBeenCalled();
    if (refused === null) expect(seen.states).toEqual([{ sessionId: "s1", status: "running" }]);
  });

  it("seats the default moderator first in what is sent, not in the shell's configuration", async () => {
    vi.setSystemTime(1_700_000_000_000);
    const cfg = config({ actors: [normalizeActor({ name: "Ada" }, "a1")] });
    const { driver } = setup(cfg, null);
    await driver.startSession();
    const [sent, keys, user, token] = client.createSession.mock.calls[0];
    expect(sent.actors.map((a) => [a.id, a.name, a.role])).toEqual([
      ["actor-mod-1700000000000", "Session Moderator", "moderator"],
      ["a1", "Ada", "deliberator"],
    ]);
    expect([keys, user, token]).toEqual([{}, "desktop-user", "tok"]);
    expect(cfg.actors).toHaveLength(1);
  });

  it("shows the filtered failure of the creation", async () => {
    client.createSession.mockRejectedValue(new Error("Session creation failed (error 500). Please try again."));
    const { driver, seen } = setup(config(), null);
    await driver.startSession();
    expect(seen.errorText).toBe("An error occurred. Please try again.");
  });
});

// One table for the endings of a turn: what the service answers, and what the turn leaves behind.
interface TurnCase {
  name: string;
  auto?: boolean;
  arrange?: () => void;
  errorText: string | null;
  autoAfter: boolean;
  nextTurnAfterMs: number | null;
  stateReads?: number;
  check?: () => void;
}

const TURN_CASES: TurnCase[] = [
  {
    name: "done, not running",
    auto: true,
    arrange: () => client.getNextTurn.mockResolvedValue({ done: true, reason: "not_running" }),
    errorText: TEXTS.notRunning,
    autoAfter: false,
    nextTurnAfterMs: null,
    stateReads: 1,
    check: () => expect(client.endSessionApi).not.toHaveBeenCalled(),
  },
  {
    name: "done without a reason ends with max_rounds and runs the closing synthesis",
    auto: true,
    arrange: () => {
      client.getNextTurn.mockResolvedValue({ done: true });
      client.endSessionApi.mockResolvedValue({
        closingSynthesisNeeded: true,
        closingSynthesisContext: ctx,
        closingSynthesisActorProvider: "gemini",
        closingSynthesisActorModel: "gemini-2.5-pro",
      });
    },
    errorText: null,
    autoAfter: false,
    nextTurnAfterMs: null,
    stateReads: 1,
    check: () => {
      expect(client.endSessionApi).toHaveBeenCalledWith("s1", "max_rounds", undefined, "tok");
      expect(llmCalls.map((c) => [c.name, c.args.model, c.args.apiKeyOverride])).toEqual([
        ["call_gemini", "gemini-2.5-pro", null],
      ]);
      expect(client.postClosingSynthesis).toHaveBeenCalledWith("s1", llmResult.text, "tok");
    },
  },
  {
    name: "a human's turn waits with auto mode off",
    auto: true,
    arrange: () => client.getNextTurn.mockResolvedValue({ isHuman: true, actorId: "h1" }),
    errorText: null,
    autoAfter: false,
    nextTurnAfterMs: null,
    stateReads: 1,
    check: () => expect(llmCalls).toEqual([]),
  },
  {
    name: "no context",
    auto: true,
    arrange: () => client.getNextTurn.mockResolvedValue({ actorId: "a1", actorName: "Ada" }),
    errorText: TEXTS.noContext,
    autoAfter: true,
    nextTurnAfterMs: null,
    stateReads: 0,
  },
  {
    name: "provider failure pauses the session",
    auto: true,
    arrange: () => {
      llmAnswer = () => {
        throw "LLM provider authentication failed. Check your API key.";
      };
      client.reportProviderFailure.mockResolvedValue({ sessionPaused: true, actorName: "Ada" });
    },
    errorText: "Ada: non-retriable provider/model access error. Session paused — fix key/model and resume.",
    autoAfter: false,
    nextTurnAfterMs: null,
    stateReads: 1,
    check: () =>
      expect(client.reportProviderFailure).toHaveBeenCalledWith(
        "s1",
        "a1",
        "LLM provider authentication failed. Check your API key.",
        "tok",
      ),
  },
  {
    name: "provider failure ends the session",
    auto: true,
    arrange: () => {
      llmAnswer = () => {
        throw "LLM provider is experiencing issues. Try again shortly.";
      };
      client.reportProviderFailure.mockResolvedValue({ sessionEnded: true, actorName: "Ada" });
    },
    errorText: "Session ended — all LLM actors failed. Last: Ada",
    autoAfter: false,
    nextTurnAfterMs: null,
    stateReads: 1,
  },
  {
    name: "provider failure removes the actor",
    auto: true,
    arrange: () => {
      llmAnswer = () => {
        throw "LLM provider is experiencing issues. Try again shortly.";
      };
      client.reportProviderFailure.mockResolvedValue({ actorEjected: true, actorName: "Ada", failureCount: 3 });
    },
    errorText: "Ada removed — 3 consecutive provider failures.",
    autoAfter: true,
    nextTurnAfterMs: 6000,
    stateReads: 1,
  },
  {
    name: "provider failure is counted",
    auto: false,
    arrange: () => {
      llmAnswer = () => {
        throw "LLM provider is experiencing issues. Try again shortly.";
      };
      client.reportProviderFailure.mockResolvedValue({ actorName: "Ada", failureCount: 1, maxFailures: 3 });
    },
    errorText: "Ada: provider error (1/3). Advancing to next actor.",
    autoAfter: false,
    nextTurnAfterMs: null,
    stateReads: 1,
  },
  {
    name: "provider failure whose report fails shows the provider's sentence",
    auto: true,
    arrange: () => {
      llmAnswer = () => {
        throw "Rate limit exceeded for LLM provider. Too many requests.";
      };
      client.reportProviderFailure.mockRejectedValue(new Error("Failed to report provider failure"));
    },
    errorText: "Rate limit exceeded for LLM provider. Too many requests.",
    autoAfter: true,
    nextTurnAfterMs: 6000,
    stateReads: 1,
  },
  {
    name: "the round synthesis ends the session",
    auto: true,
    arrange: () => {
      client.evaluateContribution.mockResolvedValue({
        passed: true,
        roundSynthesisNeeded: true,
        roundSynthesisContext: ctx,
      });
      client.postRoundSynthesis.mockResolvedValue({ sessionEnded: true });
    },
    errorText: null,
    autoAfter: false,
    nextTurnAfterMs: null,
    stateReads: 1,
    check: () => {
      expect(client.postRoundSynthesis).toHaveBeenCalledWith("s1", llmResult.text, 1, "tok");
      expect(llmCalls[1]).toMatchObject({ name: "call_openai", args: { model: "gpt-4o", apiKeyOverride: null } });
    },
  },
  {
    name: "consensus ends the session",
    auto: true,
    arrange: () => client.evaluateContribution.mockResolvedValue({ passed: true, sessionEnded: true }),
    errorText: null,
    autoAfter: false,
    nextTurnAfterMs: null,
    stateReads: 2,
    check: () => expect(client.endSessionApi).toHaveBeenCalledWith("s1", "consensus_termination", undefined, "tok"),
  },
  {
    name: "a failed quality check retries after 2000 ms in manual mode",
    auto: false,
    arrange: () => client.evaluateContribution.mockResolvedValue({ passed: false, injection: true, finding: "Empty" }),
    errorText: "Quality check: Empty",
    autoAfter: false,
    nextTurnAfterMs: 2000,
    stateReads: 1,
  },
  {
    name: "evaluated in auto mode",
    auto: true,
    errorText: null,
    autoAfter: true,
    nextTurnAfterMs: 6000,
    stateReads: 1,
    check: () =>
      expect(client.evaluateContribution).toHaveBeenCalledWith(
        "s1",
        "a1",
        llmResult.text,
        { prompt: 7, completion: 3, total: 10 },
        expect.any(Number),
        "tok",
      ),
  },
  {
    name: "evaluated in manual mode",
    auto: false,
    errorText: null,
    autoAfter: false,
    nextTurnAfterMs: null,
    stateReads: 1,
  },
  {
    name: "any other failure",
    auto: true,
    arrange: () =>
      client.getNextTurn.mockRejectedValue(new Error("Authentication expired — sign out and sign back in")),
    errorText: "Session expired — please sign out and sign back in.",
    autoAfter: false,
    nextTurnAfterMs: null,
    stateReads: 0,
  },
];

// The pending turn comes after `delay` ms, not a millisecond sooner; it is a
// human's, which schedules nothing further.
async function expectNextTurnAfter(delay: number) {
  const turns = client.getNextTurn.mock.calls.length;
  client.getNextTurn.mockResolvedValue({ isHuman: true });
  if (delay > 0) {
    await vi.advanceTimersByTimeAsync(delay - 1);
    expect(client.getNextTurn).toHaveBeenCalledTimes(turns);
  }
  const before = Date.now();
  await vi.advanceTimersToNextTimerAsync();
  expect(Date.now() - before).toBe(delay > 0 ? 1 : 0);
  expect(client.getNextTurn).toHaveBeenCalledTimes(turns + 1);
}

describe("runTurn", () => {
  it.each(TURN_CASES)("$name", async (c) => {
    c.arrange?.();
    const { driver, seen } = setup();
    if (c.auto) await driver.toggleAuto();
    else await driver.stepTurn();
    expect(seen.errorText).toBe(c.errorText);
    expect(seen.autoMode).toBe(c.autoAfter);
    expect(seen.turnInProgress).toBe(false);
    expect(seen.thinking.at(-1)).toBeNull();
    if (c.stateReads !== undefined) expect(client.getSessionState).toHaveBeenCalledTimes(c.stateReads);
    c.check?.();

    const turns = client.getNextTurn.mock.calls.length;
    if (c.nextTurnAfterMs === null) {
      await vi.advanceTimersByTimeAsync(120_000);
      expect(client.getNextTurn).toHaveBeenCalledTimes(turns);
    } else {
      await vi.advanceTimersByTimeAsync(c.nextTurnAfterMs - 1);
      expect(client.getNextTurn).toHaveBeenCalledTimes(turns);
      await vi.advanceTimersByTimeAsync(1);
      expect(client.getNextTurn).toHaveBeenCalledTimes(turns + 1);
    }
  });

  it("does nothing without a configuration, without a session, or beside a running turn", async () => {
    await setup(null).driver.stepTurn();
    await setup(config(), null).driver.stepTurn();
    let release!: (v: unknown) => void;
    client.getNextTurn.mockReturnValueOnce(new Promise((r) => (release = r)) as never);
    const { driver } = setup();
    const first = driver.stepTurn();
    await driver.stepTurn();
    expect(client.getNextTurn).toHaveBeenCalledTimes(1);
    release({ isHuman: true });
    await first;
  });

  it("clears the quality-check notice when the retry starts", async () => {
    client.evaluateContribution.mockResolvedValueOnce({ passed: false, injection: true });
    let release!: (v: unknown) => void;
    const { driver, seen } = setup();
    await driver.stepTurn();
    expect(seen.errorText).toBe("Quality check: retrying...");
    client.getNextTurn.mockReturnValueOnce(new Promise((r) => (release = r)) as never);
    await vi.advanceTimersByTimeAsync(2000);
    expect(seen.errorText).toBeNull();
    release({ isHuman: true });
  });

  // [turnDelayMs, degraded evaluations in a row up to the scheduling turn, delay]
  const delays: [number | undefined, number, number][] = [
    [undefined, 0, 6000],
    [undefined, 5, 11000],
    [undefined, 30, 36000],
    [undefined, 35, 36000],
    [0, 0, 0],
    [50000, 20, 60000],
  ];
  it.each(delays)(
    "auto-mode delay with turnDelayMs %s after %i degraded turns: %i ms",
    async (turnDelayMs, degraded, delay) => {
      const { driver } = setup(config(turnDelayMs === undefined ? {} : { turnDelayMs }));
      client.evaluateContribution.mockResolvedValue({ passed: true, convergenceInfrastructureDegraded: degraded > 0 });
      for (let i = 1; i < degraded; i++) await driver.stepTurn();
      await driver.toggleAuto();
      await expectNextTurnAfter(delay);
    },
  );

  it("an evaluation that finds the infrastructure recovered brings back the configured delay", async () => {
    const degraded = { passed: true, convergenceInfrastructureDegraded: true };
    client.evaluateContribution.mockResolvedValue(degraded);
    const { driver } = setup();
    for (let i = 0; i < 5; i++) await driver.stepTurn();
    expect(driver.autoModeDelay()).toBe(11000);
    client.evaluateContribution.mockResolvedValueOnce({ passed: true, convergenceInfrastructureDegraded: false });
    await driver.toggleAuto();
    await expectNextTurnAfter(6000);
  });

  it("a start and a new session id reset the degraded count", async () => {
    client.evaluateContribution.mockResolvedValue({ passed: true, convergenceInfrastructureDegraded: true });
    const { driver, inputs } = setup();
    await driver.stepTurn();
    expect(driver.degraded).toBe(1);
    driver.update({ ...inputs, clientState: running({ sessionId: "s2" }) });
    expect(driver.degraded).toBe(0);
    await driver.stepTurn();
    await driver.startSession();
    expect(driver.degraded).toBe(0);
  });
});

describe("LLM calls", () => {
  const cases: [string, Record<string, unknown>, string, Record<string, unknown>][] = [
    [
      "the actor's own key to its own provider",
      { actorId: "a1", actorProvider: "claude", actorModel: "m" },
      "call_claude",
      { apiKeyOverride: "ada-key" },
    ],
    [
      "no key to another provider",
      { actorId: "a1", actorProvider: "openai", actorModel: "m" },
      "call_openai",
      { apiKeyOverride: null },
    ],
    [
      "no key configured",
      { actorId: "m1", actorProvider: "claude", actorModel: "m" },
      "call_claude",
      { apiKeyOverride: null },
    ],
    ["no provider or model", { actorId: "a1" }, "call_openai", { model: "gpt-4o", apiKeyOverride: null }],
    [
      "an OpenAI-compatible provider",
      { actorId: "b1", actorProvider: "mistral", actorModel: "mistral-large-latest" },
      "call_openai_compatible",
      { provider: "mistral", baseUrl: "", model: "mistral-large-latest" },
    ],
    [
      "gemini",
      { actorId: "x", actorProvider: "gemini", actorModel: "gemini-2.5-pro" },
      "call_gemini",
      { model: "gemini-2.5-pro" },
    ],
  ];
  it.each(cases)("%s", async (_name, answer, command, args) => {
    client.getNextTurn.mockResolvedValue({ ...answer, context: ctx });
    await setup().driver.stepTurn();
    expect(llmCalls).toHaveLength(1);
    expect(llmCalls[0].name).toBe(command);
    expect(llmCalls[0].args).toMatchObject({ systemPrompt: "sys", messages: ctx.messages, ...args });
  });

  it("asks each inquiry in turn, skips a failed one and still runs the round synthesis", async () => {
    client.evaluateContribution.mockResolvedValue({
      passed: true,
      inquiries: [
        { targetActorId: "m1", question: "Q1?" },
        { targetActorId: "b1", question: "Q2?" },
      ],
      roundSynthesisNeeded: true,
      roundSynthesisContext: ctx,
      roundSynthesisRound: 2,
    });
    client.getClarificationContext
      .mockRejectedValueOnce(new TypeError("Failed to fetch"))
      .mockResolvedValueOnce({ actorProvider: "mistral", actorModel: "mistral-small-latest", context: ctx });
    await setup().driver.stepTurn();
    expect(client.getClarificationContext.mock.calls).toEqual([
      ["s1", "m1", "Q1?", "Ada"],
      ["s1", "b1", "Q2?", "Ada"],
    ]);
    expect(llmCalls.map((c) => c.name)).toEqual(["call_claude", "call_openai_compatible", "call_openai"]);
    expect(client.postInquiryAnswer).toHaveBeenCalledWith("s1", "b1", llmResult.text);
    expect(client.postRoundSynthesis).toHaveBeenCalledWith("s1", llmResult.text, 2, "tok");
  });

  it("logs a failed round synthesis and goes on", async () => {
    client.evaluateContribution.mockResolvedValue({
      passed: true,
      roundSynthesisNeeded: true,
      roundSynthesisContext: ctx,
    });
    client.postRoundSynthesis.mockRejectedValue(new Error("Round synthesis failed"));
    const { driver, seen } = setup();
    await driver.stepTurn();
    expect(console.error).toHaveBeenCalledWith("[KX] Moderator synthesis failed:", expect.any(Error));
    expect(seen.thinking).toEqual(["Ada", "Moderator (evaluating round)", null]);
    expect(seen.errorText).toBeNull();
    expect(client.getSessionState).toHaveBeenCalledTimes(1);
  });
});

describe("End, Pause and Resume", () => {
  it("End runs the closing synthesis, and a failed one ends again without it", async () => {
    client.endSessionApi
      .mockResolvedValueOnce({
        closingSynthesisNeeded: true,
        closingSynthesisContext: ctx,
        reason: "human_termination",
      })
      .mockResolvedValueOnce({});
    llmAnswer = () => {
      throw "Unable to reach LLM provider. Check your network connection.";
    };
    const { driver, seen } = setup();
    await driver.endCurrentSession();
    expect(client.endSessionApi.mock.calls).toEqual([
      ["s1", "human_termination", undefined, "tok"],
      ["s1", "human_termination", true, "tok"],
    ]);
    expect(console.error).toHaveBeenCalledWith("[KX] Closing synthesis failed:", expect.any(Error));
    expect(seen.states).toHaveLength(1);
    expect(seen.errorText).toBeNull();
  });

  it("End shows its filtered failure", async () => {
    client.endSessionApi.mockRejectedValue(new Error("Failed to end session"));
    const { driver, seen } = setup();
    await driver.endCurrentSession();
    expect(seen.errorText).toBe("An error occurred. Please try again.");
  });

  it.each([
    ["Pause", (d: SessionDriver) => d.pauseCurrentSession()],
    ["End", (d: SessionDriver) => d.endCurrentSession()],
    ["switching auto off", (d: SessionDriver) => d.toggleAuto()],
  ])("%s cancels the pending turn", async (_name, act) => {
    const { driver } = setup();
    await driver.toggleAuto();
    const turns = client.getNextTurn.mock.calls.length;
    await act(driver);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(client.getNextTurn).toHaveBeenCalledTimes(turns);
  });

  it("Pause cancels the quality-check retry of manual mode", async () => {
    client.evaluateContribution.mockResolvedValue({ passed: false, injection: true });
    const { driver } = setup();
    await driver.stepTurn();
    await driver.pauseCurrentSession();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(client.getNextTurn).toHaveBeenCalledTimes(1);
    expect(client.pauseSession).toHaveBeenCalledWith("s1", "tok");
  });

  it("Pause and Resume ignore failures; Resume leaves auto mode off and runs no turn", async () => {
    client.pauseSession.mockRejectedValue(new Error("Failed to pause session"));
    client.resumeSession.mockRejectedValue(new Error("Failed to resume session"));
    const { driver, seen } = setup();
    await driver.pauseCurrentSession();
    await driver.resumeCurrentSession();
    expect(seen.errorText).toBeNull();
    client.resumeSession.mockResolvedValue(undefined);
    await driver.resumeCurrentSession();
    expect(seen.states).toHaveLength(1);
    expect(seen.autoMode).toBe(false);
    expect(client.getNextTurn).not.toHaveBeenCalled();
  });

  it("auto mode stops when a rendering shows the session not running", async () => {
    const { driver, seen, inputs } = setup();
    await driver.toggleAuto();
    driver.update({ ...inputs, clientState: running({ status: "paused" }) });
    expect(seen.autoMode).toBe(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(client.getNextTurn).toHaveBeenCalledTimes(1);
  });

  it("a human's turn switches auto mode off; one Auto press after the contribution goes on", async () => {
    client.getNextTurn.mockResolvedValueOnce({ isHuman: true });
    const { driver, seen } = setup();
    await driver.toggleAuto();
    expect(seen.autoMode).toBe(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(client.getNextTurn).toHaveBeenCalledTimes(1);
    await driver.toggleAuto();
    expect(seen.autoMode).toBe(true);
    expect(client.getNextTurn).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(6000);
    expect(client.getNextTurn).toHaveBeenCalledTimes(3);
    await driver.toggleAuto();
  });

  it("a timer's turn reads the configuration and session of the moment it fires", async () => {
    const { driver, inputs } = setup();
    await driver.toggleAuto();
    driver.update({ ...inputs, clientState: running({ sessionId: "s2" }) });
    await vi.advanceTimersByTimeAsync(6000);
    expect(client.getNextTurn.mock.calls.map((c) => c[0])).toEqual(["s1", "s2"]);
    await driver.toggleAuto();
  });
});

function deferred<T = unknown>() {
  let release!: (value: T) => void;
  const promise = new Promise<T>((r) => (release = r));
  return { promise: promise as never, release };
}

describe("one press, one turn", () => {
  const injection = { passed: false, injection: true, finding: "Empty" };
  const retryPending = (d: SessionDriver) => {
    client.evaluateContribution.mockResolvedValueOnce(injection);
    return d.stepTurn();
  };
  // A pressed turn that sets no timer of its own, so only a stale one could run another.
  const noPrompt = () => client.getNextTurn.mockResolvedValueOnce({ actorId: "a1", actorName: "Ada" });
  // [name, what leaves a timer pending, the press, LLM calls in all]
  const cases: [string, (d: SessionDriver) => Promise<void>, (d: SessionDriver) => Promise<void>, number][] = [
    ["Step during the quality-check retry", retryPending, (d) => d.stepTurn(), 2],
    [
      "Auto on during the quality-check retry",
      retryPending,
      (d) => {
        noPrompt();
        return d.toggleAuto();
      },
      1,
    ],
    [
      "Step during the auto-mode delay",
      (d) => d.toggleAuto(),
      (d) => {
        noPrompt();
        return d.stepTurn();
      },
      1,
    ],
    [
      "Step whose turn fails during the auto-mode delay",
      (d) => d.toggleAuto(),
      (d) => {
        client.getNextTurn.mockRejectedValueOnce(new Error("Failed to get next turn"));
        return d.stepTurn();
      },
      1,
    ],
  ];
  it.each(cases)("%s runs one turn", async (_name, arrange, press, llmCallsInAll) => {
    const { driver } = setup();
    await arrange(driver);
    await vi.advanceTimersByTimeAsync(500);
    await press(driver);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(client.getNextTurn).toHaveBeenCalledTimes(2);
    expect(llmCalls).toHaveLength(llmCallsInAll);
  });

  it.each([
    ["Pause", (d: SessionDriver) => d.pauseCurrentSession()],
    ["End", (d: SessionDriver) => d.endCurrentSession()],
    ["Auto off", (d: SessionDriver) => d.toggleAuto()],
  ])("%s during a turn wins over the retry that the turn would set", async (_name, press) => {
    const evaluation = deferred();
    client.evaluateContribution.mockReturnValueOnce(evaluation.promise);
    const { driver } = setup();
    const turn = driver.toggleAuto();
    await vi.advanceTimersByTimeAsync(0);
    await press(driver);
    evaluation.release(injection);
    await turn;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(client.getNextTurn).toHaveBeenCalledTimes(1);
    expect(llmCalls).toHaveLength(1);
  });
});

describe("Start", () => {
  it("starts one session for a double press, and another once the first has started", async () => {
    const created = deferred();
    client.createSession.mockReturnValueOnce(created.promise);
    const { driver, seen } = setup(config(), null);
    const first = driver.startSession();
    await vi.advanceTimersByTimeAsync(80);
    await driver.startSession();
    created.release({ sessionId: "s1" });
    await first;
    expect(client.createSession).toHaveBeenCalledTimes(1);
    expect(seen.states).toEqual([{ sessionId: "s1", status: "running" }]);
    client.createSession.mockResolvedValueOnce({ sessionId: "s2" });
    await driver.startSession();
    expect(client.createSession).toHaveBeenCalledTimes(2);
  });
});

describe("an inquiry that is not an object", () => {
  it("skips itself alone: the next inquiry, the round synthesis and the state read follow", async () => {
    client.evaluateContribution.mockResolvedValue({
      passed: true,
      inquiries: [null, 7, "ask", { targetActorId: "b1", question: "Q?" }],
      roundSynthesisNeeded: true,
      roundSynthesisContext: ctx,
    });
    client.getClarificationContext.mockResolvedValue({ actorProvider: "mistral", context: ctx });
    const { driver, seen } = setup();
    await driver.toggleAuto();
    expect(client.getClarificationContext.mock.calls).toEqual([["s1", "b1", "Q?", "Ada"]]);
    expect(client.postRoundSynthesis).toHaveBeenCalledTimes(1);
    expect(seen.states).toHaveLength(1);
    expect(seen.errorText).toBeNull();
    expect(seen.autoMode).toBe(true);
    await driver.toggleAuto();
  });
});

describe("answers for a session no longer shown", () => {
  // Each moves the window to another session while a turn of s1 waits for its evaluation.
  const cases: [string, (d: SessionDriver, shown: ShownSession) => Promise<void>][] = [
    [
      "End, then Start",
      async (d) => {
        await d.endCurrentSession();
        client.createSession.mockResolvedValueOnce({ sessionId: "s2" });
        await d.startSession();
      },
    ],
    ["a History reopen", async (_d, shown) => void shown.claim()(running({ sessionId: "s2" }))],
  ];
  it.each(cases)("%s: the turn's late answers leave the window and the loop alone", async (_name, move) => {
    const evaluation = deferred();
    client.evaluateContribution.mockReturnValueOnce(evaluation.promise);
    const { driver, seen, inputs } = setup();
    const turn = driver.stepTurn();
    await vi.advanceTimersByTimeAsync(0);
    await move(driver, inputs.shown);
    driver.update({ ...inputs, clientState: seen.states.at(-1) ?? null });
    const shownBefore = seen.states.length;
    evaluation.release({ passed: false, injection: true });
    await turn;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(seen.states.slice(shownBefore)).toEqual([]);
    expect(seen.states.at(-1)).toMatchObject({ sessionId: "s2" });
    expect(seen.errorText).toBeNull();
    expect(client.getNextTurn.mock.calls.map((c) => c[0])).toEqual(["s1"]);
  });
});

describe("after the control bar goes away", () => {
  it("a turn in flight makes no LLM call and hands nothing to the shell", async () => {
    let release!: (v: unknown) => void;
    client.getNextTurn.mockReturnValueOnce(new Promise((r) => (release = r)) as never);
    const { driver, seen } = setup();
    const turn = driver.toggleAuto();
    driver.dispose();
    release({ actorId: "a1", actorName: "Ada", context: ctx });
    await turn;
    expect(llmCalls).toEqual([]);
    expect(seen.states).toEqual([]);
    expect(seen.thinking).toEqual([]);
  });

  it("an LLM answer that arrives later is not evaluated and sets no timer", async () => {
    let answer!: (v: unknown) => void;
    llmAnswer = () => new Promise((r) => (answer = r));
    const { driver, seen } = setup();
    const turn = driver.toggleAuto();
    await vi.advanceTimersByTimeAsync(0);
    expect(llmCalls).toHaveLength(1);
    driver.dispose();
    answer(llmResult);
    await turn;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(client.evaluateContribution).not.toHaveBeenCalled();
    expect(client.getNextTurn).toHaveBeenCalledTimes(1);
    expect(seen.states).toEqual([]);
    expect(seen.errorText).toBeNull();
  });

  it("a pending timer is cancelled", async () => {
    const { driver } = setup();
    await driver.toggleAuto();
    driver.dispose();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(client.getNextTurn).toHaveBeenCalledTimes(1);
  });
});
