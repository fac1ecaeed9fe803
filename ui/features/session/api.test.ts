import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeSessionConfig, normalizeActor } from "../../lib/session-config";
import * as api from "./api";
import { friendlyError, httpErrorText, parseModeratorCommand } from "./api";

type Sent = { url: string; method: string; headers: Record<string, string>; body: unknown };

let sent: Sent[];
let answer: () => Response;

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
const text = (body: string, status: number, statusText = "") => new Response(body, { status, statusText });

beforeEach(() => {
  sent = [];
  answer = () => json({});
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      sent.push({
        url,
        method: String(init.method),
        headers: { ...(init.headers as Record<string, string>) },
        body: init.body === undefined ? undefined : JSON.parse(String(init.body)),
      });
      return answer();
    }),
  );
});
afterEach(() => vi.unstubAllGlobals());

const JSON_AUTH = { "Content-Type": "application/json", Authorization: "Bearer tok" };
const JSON_ONLY = { "Content-Type": "application/json" };
const tokens = { prompt: 10, completion: 5, total: 15 };

// [operation, call, method, path, headers, body]
const OPERATIONS: [string, () => Promise<unknown>, string, string, Record<string, string>, unknown][] = [
  ["getSessionState", () => api.getSessionState("s1", "tok"), "GET", "/api/session/s1/state", JSON_AUTH, undefined],
  ["getNextTurn", () => api.getNextTurn("s1", "tok"), "POST", "/api/session/s1/next-turn", JSON_AUTH, undefined],
  [
    "evaluateContribution",
    () => api.evaluateContribution("s1", "a1", "text", tokens, 1234, "tok"),
    "POST",
    "/api/session/s1/evaluate-contribution",
    JSON_AUTH,
    { actorId: "a1", contributionText: "text", tokenCount: tokens, durationMs: 1234 },
  ],
  [
    "postRoundSynthesis",
    () => api.postRoundSynthesis("s1", "eval", 2, "tok"),
    "POST",
    "/api/session/s1/round-synthesis",
    JSON_AUTH,
    { evaluationText: "eval", roundNumber: 2 },
  ],
  [
    "endSessionApi",
    () => api.endSessionApi("s1", "human_termination", undefined, "tok"),
    "POST",
    "/api/session/s1/end",
    JSON_AUTH,
    { reason: "human_termination", skipClosingSynthesis: false },
  ],
  [
    "endSessionApi skipping",
    () => api.endSessionApi("s1", "r", true, "tok"),
    "POST",
    "/api/session/s1/end",
    JSON_AUTH,
    { reason: "r", skipClosingSynthesis: true },
  ],
  [
    "postClosingSynthesis",
    () => api.postClosingSynthesis("s1", "syn", "tok"),
    "POST",
    "/api/session/s1/closing-synthesis",
    JSON_AUTH,
    { synthesisText: "syn" },
  ],
  ["pauseSession", () => api.pauseSession("s1", "tok"), "POST", "/api/session/s1/pause", JSON_AUTH, undefined],
  ["resumeSession", () => api.resumeSession("s1", "tok"), "POST", "/api/session/s1/resume", JSON_AUTH, undefined],
  [
    "moderatorCommand",
    () => api.moderatorCommand("s1", "h1", "status", "tok"),
    "POST",
    "/api/session/s1/moderator/command",
    JSON_AUTH,
    { actorId: "h1", command: "status" },
  ],
  [
    "humanContribute",
    () => api.humanContribute("s1", "h1", "hi", "tok"),
    "POST",
    "/api/session/s1/moderator/contribute",
    JSON_AUTH,
    { actorId: "h1", text: "hi" },
  ],
  [
    "postInquiryAnswer",
    () => api.postInquiryAnswer("s1", "a2", "ans"),
    "POST",
    "/api/session/s1/moderator/contribute",
    JSON_ONLY,
    { actorId: "a2", text: "ans" },
  ],
  [
    "getClarificationContext",
    () => api.getClarificationContext("s1", "a2", "why?", "Ada"),
    "POST",
    "/api/session/s1/clarification-context",
    JSON_ONLY,
    { targetActorId: "a2", question: "why?", askingActorName: "Ada" },
  ],
  [
    "moderatorClose",
    () => api.moderatorClose("s1", "tok"),
    "POST",
    "/api/session/s1/moderator/close",
    JSON_AUTH,
    undefined,
  ],
  [
    "announceConvergence",
    () => api.announceConvergence("s1", "tok"),
    "POST",
    "/api/session/s1/moderator/announce-convergence",
    JSON_AUTH,
    undefined,
  ],
  [
    "requestVote",
    () => api.requestVote("s1", "tok"),
    "POST",
    "/api/session/s1/moderator/request-vote",
    JSON_AUTH,
    undefined,
  ],
  [
    "issueSynthesis",
    () => api.issueSynthesis("s1", "tok"),
    "POST",
    "/api/session/s1/moderator/issue-synthesis",
    JSON_AUTH,
    undefined,
  ],
  [
    "postRobertsAction",
    () => api.postRobertsAction("s1", "vote_aye", "m1", "tok"),
    "POST",
    "/api/session/s1/roberts-action",
    JSON_AUTH,
    { action: "vote_aye", actorId: "m1" },
  ],
  [
    "reportProviderFailure",
    () => api.reportProviderFailure("s1", "a1", "boom", "tok"),
    "POST",
    "/api/session/s1/provider-failure",
    JSON_AUTH,
    { actorId: "a1", errorMessage: "boom" },
  ],
  [
    "postActorStatus",
    () => api.postActorStatus("s1", "a1", "muted"),
    "POST",
    "/api/session/s1/actor/a1/status",
    JSON_ONLY,
    { status: "muted" },
  ],
  ["listSessions", () => api.listSessions("tok"), "GET", "/api/session/list", JSON_AUTH, undefined],
  [
    "downloadExport",
    () => api.downloadExport("s1", "pdf", "tok"),
    "GET",
    "/api/session/s1/export/pdf",
    { Authorization: "Bearer tok" },
    undefined,
  ],
];

describe("requests", () => {
  it.each(OPERATIONS)("%s", async (_name, call, method, path, headers, body) => {
    await call();
    expect(sent).toEqual([{ url: path, method, headers, body }]);
  });

  it("createSession sends the configuration without per-actor keys, no keys and the desktop user", async () => {
    answer = () => json({ sessionId: "new-1" });
    const config = makeSessionConfig({
      actors: [normalizeActor({ role: "moderator", apiKey: "sk-secret" }, "m"), normalizeActor({}, "d")],
    });
    await expect(api.createSession(config, { openai: "sk-app" }, "someone", "tok")).resolves.toEqual({
      sessionId: "new-1",
    });
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ url: "/api/session/create", method: "POST", headers: JSON_AUTH });
    const body = sent[0].body as { config: { actors: object[] }; apiKeys: object; userId: string };
    expect(body.apiKeys).toEqual({});
    expect(body.userId).toBe("desktop-user");
    expect(JSON.stringify(body)).not.toContain("sk-");
    expect(body.config.actors.map((a) => "apiKey" in a)).toEqual([false, false]);
    expect(config.actors[0].apiKey).toBe("sk-secret");
  });

  it.each([[""], [null], [undefined]])("a token of %j sends no Authorization header", async (token) => {
    await api.getNextTurn("s1", token);
    await api.downloadExport("s1", "docx", token);
    expect(sent.map((s) => s.headers)).toEqual([JSON_ONLY, {}]);
  });

  it("puts each id into the path as exactly one segment", async () => {
    await api.getSessionState("../list?x=1#f", "tok");
    await api.postActorStatus("a/b", "c/../d e", "active");
    expect(sent.map((s) => s.url)).toEqual([
      "/api/session/..%2Flist%3Fx%3D1%23f/state",
      "/api/session/a%2Fb/actor/c%2F..%2Fd%20e/status",
    ]);
  });
});

describe("failures", () => {
  const AUTH = "Authentication expired — sign out and sign back in";
  // [operation, call, status, expected sentence]
  it.each([
    [
      "getSessionState 404",
      () => api.getSessionState("s", "t"),
      404,
      "Session not found. It may have been removed or the link is invalid.",
    ],
    ["getSessionState 500", () => api.getSessionState("s", "t"), 500, "Session failed (error 500). Please try again."],
    ["getNextTurn 401", () => api.getNextTurn("s", "t"), 401, AUTH],
    ["getNextTurn 500", () => api.getNextTurn("s", "t"), 500, "Failed to get next turn"],
    ["evaluateContribution 401", () => api.evaluateContribution("s", "a", "x", tokens, 1, "t"), 401, AUTH],
    [
      "evaluateContribution 403",
      () => api.evaluateContribution("s", "a", "x", tokens, 1, "t"),
      403,
      "Evaluation failed",
    ],
    ["postRoundSynthesis 401", () => api.postRoundSynthesis("s", "x", 1, "t"), 401, AUTH],
    ["postRoundSynthesis 502", () => api.postRoundSynthesis("s", "x", 1, "t"), 502, "Round synthesis failed"],
    ["endSessionApi 401", () => api.endSessionApi("s", "r", false, "t"), 401, "Failed to end session"],
    ["postClosingSynthesis", () => api.postClosingSynthesis("s", "x", "t"), 500, "Failed to post closing synthesis"],
    ["pauseSession", () => api.pauseSession("s", "t"), 409, "Failed to pause session"],
    ["resumeSession", () => api.resumeSession("s", "t"), 500, "Failed to resume session"],
    ["moderatorCommand", () => api.moderatorCommand("s", "h", "c", "t"), 400, "Moderator command failed"],
    ["humanContribute", () => api.humanContribute("s", "h", "x", "t"), 500, "Failed to submit contribution"],
    ["moderatorClose", () => api.moderatorClose("s", "t"), 500, "Failed to close session"],
    [
      "reportProviderFailure",
      () => api.reportProviderFailure("s", "a", "e", "t"),
      500,
      "Failed to report provider failure",
    ],
    [
      "createSession 500 without error",
      () => api.createSession(makeSessionConfig(), {}, "", "t"),
      500,
      "Session creation failed (error 500). Please try again.",
    ],
    [
      "createSession 401",
      () => api.createSession(makeSessionConfig(), {}, "", "t"),
      401,
      "Your session has expired. Please sign out and sign back in.",
    ],
  ])("%s", async (_name, call, status, sentence) => {
    answer = () => text("not json", status);
    await expect(call()).rejects.toThrow(new Error(sentence));
  });

  it("createSession fails with the service's own error sentence, whatever the status", async () => {
    answer = () => json({ error: "Objective too vague for this plan." }, 422);
    await expect(api.createSession(makeSessionConfig(), {}, "", "t")).rejects.toThrow(
      new Error("Objective too vague for this plan."),
    );
  });

  it("createSession treats an answer without a session id as a failed creation", async () => {
    answer = () => json({ ok: true });
    await expect(api.createSession(makeSessionConfig(), {}, "", "t")).rejects.toThrow(/Session creation failed/);
  });

  it("a success body that is not JSON fails with the parser's error", async () => {
    answer = () => text("<html>", 200);
    await expect(api.getSessionState("s", "t")).rejects.toThrow(SyntaxError);
    await expect(api.listSessions("t")).rejects.toThrow(SyntaxError);
  });

  it("requests whose status is not read succeed on any status", async () => {
    answer = () => text("", 500);
    await expect(
      Promise.all([
        api.postInquiryAnswer("s", "a", "x"),
        api.announceConvergence("s", "t"),
        api.requestVote("s", "t"),
        api.issueSynthesis("s", "t"),
        api.postRobertsAction("s", "motion", "m", "t"),
        api.postActorStatus("s", "a", "deafened"),
      ]),
    ).resolves.toBeDefined();
  });

  it("a request that cannot be sent fails with the network error, even where the status is not read", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => Promise.reject(new TypeError("Load failed"))),
    );
    await expect(api.announceConvergence("s", "t")).rejects.toThrow("Load failed");
    await expect(api.listSessions("t")).rejects.toThrow("Load failed");
  });

  it("getClarificationContext answers nothing on a failure status", async () => {
    answer = () => json({ context: {} }, 500);
    await expect(api.getClarificationContext("s", "a", "q", "n")).resolves.toBeUndefined();
  });

  it.each([
    ["a failure status", () => json({ sessions: [{ id: "x" }] }, 500), []],
    ["no sessions key", () => json({}), []],
    ["sessions not a list", () => json({ sessions: "nope" }), []],
    ["a list", () => json({ sessions: [{ id: "x", status: "ended" }] }), [{ id: "x", status: "ended" }]],
  ])("listSessions with %s", async (_label, reply, expected) => {
    answer = reply;
    await expect(api.listSessions("t")).resolves.toEqual(expected);
  });

  it("downloadExport answers the bytes, or the failure's JSON, or the status text", async () => {
    answer = () => new Response(new Uint8Array([37, 80, 68, 70]), { status: 200 });
    await expect(api.downloadExport("s", "pdf", "t")).resolves.toEqual({
      ok: true,
      bytes: new Uint8Array([37, 80, 68, 70]),
    });
    answer = () => json({ error: "no summary" }, 409);
    await expect(api.downloadExport("s", "pdf", "t")).resolves.toEqual({ ok: false, detail: { error: "no summary" } });
    answer = () => text("gateway down", 502, "Bad Gateway");
    await expect(api.downloadExport("s", "docx", "t")).resolves.toEqual({
      ok: false,
      detail: { error: "Bad Gateway" },
    });
  });
});

describe("httpErrorText", () => {
  it.each([
    [401, "Session", "Your session has expired. Please sign out and sign back in."],
    [403, "Session", "You don't have permission for this action."],
    [404, "Session creation", "Session creation not found. It may have been removed or the link is invalid."],
    [429, "Session", "Too many requests. Please wait a moment and try again."],
    [502, "Session", "The server is temporarily unavailable. Please try again in a few moments."],
    [503, "Session", "The server is temporarily unavailable. Please try again in a few moments."],
    [504, "Session", "The server is temporarily unavailable. Please try again in a few moments."],
    [500, "Session creation", "Session creation failed (error 500). Please try again."],
    [418, "Session", "Session failed (error 418). Please try again."],
  ])("%i for %s", (status, subject, sentence) => {
    expect(httpErrorText(status, subject)).toBe(sentence);
  });
});

describe("friendlyError", () => {
  const GENERIC = "An error occurred. Please try again.";
  const EXPIRED = "Session expired — please sign out and sign back in.";
  it.each([
    ["the next-turn 401 sentence", new Error("Authentication expired — sign out and sign back in"), EXPIRED],
    ["any text with 401", "Request failed with 401", EXPIRED],
    ["'authentication' in lower case is not the auth rule", new Error("authentication weirdness"), GENERIC],
    ["a plain string kept", "No API key configured for openai", "No API key configured for openai"],
    ["a kept fragment in another case", new Error("UNABLE TO REACH the moon"), "UNABLE TO REACH the moon"],
    ["Round synthesis failed keeps its text", new Error("Round synthesis failed"), "Round synthesis failed"],
    [
      "a provider sentence",
      new Error("LLM provider returned an unexpected response format."),
      "LLM provider returned an unexpected response format.",
    ],
    ["Failed to end session", new Error("Failed to end session"), GENERIC],
    ["an error without message", new Error(), GENERIC],
    ["an empty string", "", GENERIC],
    ["null", null, GENERIC],
    ["an object without message", { code: 3 }, GENERIC],
    ["a message that is not text", { message: 42 }, GENERIC],
  ])("%s", (_label, error, expected) => {
    expect(friendlyError(error)).toBe(expected);
  });
});

describe("parseModeratorCommand", () => {
  it.each([
    ["/MODERATOR status", { isCommand: true, command: "status" }],
    ["  /moderator    Summarise Now  ", { isCommand: true, command: "Summarise Now" }],
    ["/MoDeRaToR\tfocus on cost", { isCommand: true, command: "focus on cost" }],
    ["/MODERATOR\nstatus", { isCommand: true, command: "status" }],
    ["/MODERATOR status\n", { isCommand: true, command: "status" }],
    ["/MODERATOR", { isCommand: false }],
    ["  /MODERATOR   ", { isCommand: false }],
    ["/MODERATORstatus", { isCommand: false }],
    ["/MODERATOR status\nand more", { isCommand: false }],
    ["please /MODERATOR status", { isCommand: false }],
    ["", { isCommand: false }],
  ])("%j", (input, expected) => {
    expect(parseModeratorCommand(input)).toEqual(expected);
  });
});
