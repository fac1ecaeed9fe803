import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../lib/bridge/testing";
import { makeSessionConfig, normalizeActor } from "../../lib/session-config";
import * as api from "./api";
import { findResumableSession, setActorStatus, submitHumanInput } from "./shell-actions";

vi.mock("./api", async (importOriginal) => {
  const real = await importOriginal<typeof import("./api")>();
  return {
    ...real,
    listSessions: vi.fn(),
    getSessionState: vi.fn(),
    postActorStatus: vi.fn(),
    moderatorCommand: vi.fn(),
    humanContribute: vi.fn(),
  };
});
const client = vi.mocked(api);
const ctx = { systemPrompt: "sys", messages: [] };
const NOW = Date.parse("2026-05-01T12:00:00Z");
const minutesAgo = (m: number) => new Date(NOW - m * 60_000).toISOString();

let shell: FakeShell;
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
  shell = installFakeShell();
  shell.handle("call_claude", () => ({
    text: "Status: agreed",
    prompt_tokens: 1,
    completion_tokens: 1,
    total_tokens: 2,
  }));
  client.getSessionState.mockImplementation(async (id) => ({ sessionId: id, status: "running" }));
  client.humanContribute.mockResolvedValue(undefined);
  client.postActorStatus.mockResolvedValue(undefined);
});
afterEach(() => {
  shell.uninstall();
  vi.restoreAllMocks();
  vi.clearAllMocks();
});

describe("findResumableSession", () => {
  it.each([
    ["running, updated 4 minutes ago", [{ id: "s1", status: "running", updatedAt: minutesAgo(4) }], "s1"],
    ["running, updated 6 minutes ago", [{ id: "s1", status: "running", updatedAt: minutesAgo(6) }], null],
    ["paused, updated just now", [{ id: "s1", status: "paused", updatedAt: minutesAgo(0) }], null],
    [
      "the first that fits, in the list's order",
      [
        { id: "old", status: "running", updatedAt: minutesAgo(9) },
        { id: "s2", status: "running", updatedAt: minutesAgo(1) },
        { id: "s3", status: "running", updatedAt: minutesAgo(0) },
      ],
      "s2",
    ],
  ])("%s", async (_name, sessions, resumed) => {
    client.listSessions.mockResolvedValue(sessions.map((s) => ({ ...s, createdAt: s.updatedAt })));
    const state = await findResumableSession("tok", () => NOW);
    expect(state).toEqual(resumed === null ? null : { sessionId: resumed, status: "running" });
    if (resumed) expect(console.log).toHaveBeenCalledWith("[KX] Resumed active session:", resumed);
  });

  it("answers null on any failure", async () => {
    client.listSessions.mockRejectedValue(new TypeError("Failed to fetch"));
    expect(await findResumableSession("tok")).toBeNull();
  });
});

describe("setActorStatus", () => {
  it("posts the status and reads the state", async () => {
    expect(await setActorStatus("s1", "a1", "muted", "tok")).toEqual({ sessionId: "s1", status: "running" });
    expect(client.postActorStatus).toHaveBeenCalledWith("s1", "a1", "muted");
  });

  it("reads nothing when the status cannot be sent", async () => {
    client.postActorStatus.mockRejectedValue(new TypeError("Failed to fetch"));
    expect(await setActorStatus("s1", "a1", "muted", "tok")).toBeNull();
    expect(client.getSessionState).not.toHaveBeenCalled();
  });
});

describe("submitHumanInput", () => {
  const config = makeSessionConfig({
    actors: [
      normalizeActor({ name: "Mod", role: "moderator", provider: "claude", apiKey: "mod-key" }, "m1"),
      normalizeActor({ name: "Hana", provider: "human" }, "h1"),
    ],
  });
  const session = { clientState: { sessionId: "s1" }, config, token: "tok" };

  it("does nothing without a session", async () => {
    expect(await submitHumanInput({ ...session, clientState: null }, "h1", "hi")).toBeNull();
    expect(client.humanContribute).not.toHaveBeenCalled();
  });

  it("sends a contribution and reads the state", async () => {
    expect(await submitHumanInput(session, "h1", "I agree")).toEqual({ sessionId: "s1", status: "running" });
    expect(client.humanContribute).toHaveBeenCalledWith("s1", "h1", "I agree", "tok");
  });

  it("runs a moderator command's synthesis under the poster's id with the poster's own key", async () => {
    client.moderatorCommand.mockResolvedValue({
      synthesisNeeded: true,
      synthesisContext: ctx,
      synthesisActorProvider: "claude",
      synthesisActorModel: "claude-sonnet-4-6",
      synthesisActorId: "m1",
    });
    await submitHumanInput(session, "h1", "/moderator  status");
    expect(client.moderatorCommand).toHaveBeenCalledWith("s1", "h1", "status", "tok");
    expect(shell.calls[0]).toMatchObject({ name: "call_claude", args: { apiKeyOverride: "mod-key" } });
    expect(client.humanContribute).toHaveBeenCalledWith("s1", "m1", "Status: agreed", "tok");
  });

  it("logs a failed synthesis and still reads the state", async () => {
    client.moderatorCommand.mockResolvedValue({ synthesisNeeded: true, synthesisContext: ctx });
    shell.handle("call_openai", () => {
      throw "No API key configured for openai";
    });
    expect(await submitHumanInput(session, "h1", "/MODERATOR status")).not.toBeNull();
    expect(console.error).toHaveBeenCalledWith("[KX] STATUS synthesis failed:", expect.any(Error));
  });

  it("logs a failed submission and hands nothing on", async () => {
    client.humanContribute.mockRejectedValue(new Error("Failed to submit contribution"));
    expect(await submitHumanInput(session, "h1", "hello")).toBeNull();
    expect(console.error).toHaveBeenCalledWith("[KX] Human submit failed:", expect.any(Error));
  });
});
