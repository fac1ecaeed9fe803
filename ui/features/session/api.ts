// Client of the hosted deliberation service: one stateless function per request.
// The caller hands the request token to every call; nothing is kept here.
import { WEB_API_BASE } from "../../lib/settings";
import { withoutActorKeys, type SessionConfig } from "../../lib/session-config";
import { ownValue } from "../../lib/own";
import { readSessionList, type ClientState, type Json, type SessionListItem, type TokenCount } from "../../lib/records";

export const ROBERTS_ACTIONS = Object.freeze([
  { label: "Motion", action: "motion" },
  { label: "Second", action: "second" },
  { label: "Vote Aye", action: "vote_aye" },
  { label: "Vote Nay", action: "vote_nay" },
  { label: "Point of Order", action: "point_of_order" },
  { label: "Point of Information", action: "point_of_information" },
  { label: "Motion to Adjourn", action: "motion_to_adjourn" },
] as const);

export type RobertsAction = (typeof ROBERTS_ACTIONS)[number]["action"];

export type ActorStatusValue = "active" | "muted" | "deafened";

export type ExportFormat = "pdf" | "docx";

export type ExportDownload = { ok: true; bytes: Uint8Array } | { ok: false; detail: unknown };

const AUTH_EXPIRED = "Authentication expired — sign out and sign back in";
const GENERIC_ERROR = "An error occurred. Please try again.";
const SESSION_EXPIRED = "Session expired — please sign out and sign back in.";

const JSON_ONLY = Object.freeze({ "Content-Type": "application/json" });

// No token, no Authorization header.
function bearer(token: string | null | undefined): Record<string, string> {
  return typeof token === "string" && token !== "" ? { Authorization: `Bearer ${token}` } : {};
}

export function authHeaders(token?: string | null): Record<string, string> {
  return { ...JSON_ONLY, ...bearer(token) };
}

export function httpErrorText(status: number, subject: string): string {
  switch (status) {
    case 401:
      return "Your session has expired. Please sign out and sign back in.";
    case 403:
      return "You don't have permission for this action.";
    case 404:
      return `${subject} not found. It may have been removed or the link is invalid.`;
    case 429:
      return "Too many requests. Please wait a moment and try again.";
    case 502:
    case 503:
    case 504:
      return "The server is temporarily unavailable. Please try again in a few moments.";
    default:
      return `${subject} failed (error ${status}). Please try again.`;
  }
}

const KEPT_FRAGMENTS = [
  "Unable to reach",
  "Rate limit",
  "LLM provider",
  "Evaluation service",
  "No API key",
  "session config",
  "actors",
  "system prompt",
  "criteria",
  "ground rules",
  "round",
].map((fragment) => fragment.toLowerCase());

/** The sentence shown for any error caught from a command or a request. */
export function friendlyError(error: unknown): string {
  const message = typeof error === "string" ? error : ownMessage(error);
  if (!message) return GENERIC_ERROR;
  if (message.includes("Authentication") || message.includes("401")) return SESSION_EXPIRED;
  const lower = message.toLowerCase();
  return KEPT_FRAGMENTS.some((fragment) => lower.includes(fragment)) ? message : GENERIC_ERROR;
}

function ownMessage(error: unknown): string | undefined {
  if (typeof error !== "object" || error === null) return undefined;
  const message = (error as { message?: unknown }).message;
  return typeof message === "string" ? message : undefined;
}

export type ModeratorCommand = { isCommand: true; command: string } | { isCommand: false };

// `.` stops at line breaks, so a command must fit on its last line.
const MODERATOR_COMMAND = /^\/MODERATOR\s+(.+)$/i;

export function parseModeratorCommand(text: string): ModeratorCommand {
  const match = MODERATOR_COMMAND.exec(text.trim());
  return match ? { isCommand: true, command: match[1].trim() } : { isCommand: false };
}

// Ids come from the service; each one is exactly one path segment.
function sessionPath(sessionId: string, ...rest: string[]): string {
  return ["/api/session", encodeURIComponent(sessionId), ...rest].join("/");
}

function request(
  path: string,
  method: "GET" | "POST",
  headers: Record<string, string>,
  body?: object,
): Promise<Response> {
  return fetch(`${WEB_API_BASE}${path}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
}

const post = (path: string, headers: Record<string, string>, body?: object) => request(path, "POST", headers, body);

/** A success answers its JSON body (a body that is not JSON fails); a failure status fails with `failure`. */
async function expectJson(response: Response, failure: string): Promise<unknown> {
  if (!response.ok) throw new Error(failure);
  return response.json();
}

const authFailure = (response: Response, otherwise: string) => (response.status === 401 ? AUTH_EXPIRED : otherwise);

async function expectOk(response: Response, failure: string): Promise<void> {
  if (!response.ok) throw new Error(failure);
}

async function jsonOrUndefined(response: Response): Promise<unknown> {
  try {
    return await response.json();
  } catch {
    return undefined;
  }
}

export async function createSession(
  config: SessionConfig,
  // The service never receives provider keys, and the user is always the desktop user.
  _apiKeys: Record<string, string>,
  _userId: string,
  token: string | null | undefined,
): Promise<{ sessionId: string }> {
  const response = await post("/api/session/create", authHeaders(token), {
    config: withoutActorKeys(config),
    apiKeys: {},
    userId: "desktop-user",
  });
  if (!response.ok) {
    const error = ownValue(await jsonOrUndefined(response), "error");
    throw new Error(
      typeof error === "string" && error !== "" ? error : httpErrorText(response.status, "Session creation"),
    );
  }
  const answer = await response.json();
  const sessionId = ownValue(answer, "sessionId");
  if (typeof sessionId !== "string" || sessionId === "") {
    throw new Error("Session creation failed: the service answered without a session id. Please try again.");
  }
  return answer as { sessionId: string };
}

export async function getSessionState(sessionId: string, token: string | null | undefined): Promise<ClientState> {
  const response = await request(sessionPath(sessionId, "state"), "GET", authHeaders(token));
  return (await expectJson(response, httpErrorText(response.status, "Session"))) as ClientState;
}

export async function getNextTurn(sessionId: string, token: string | null | undefined): Promise<Json> {
  const response = await post(sessionPath(sessionId, "next-turn"), authHeaders(token));
  return (await expectJson(response, authFailure(response, "Failed to get next turn"))) as Json;
}

export async function evaluateContribution(
  sessionId: string,
  actorId: string,
  contributionText: string,
  tokenCount: TokenCount,
  durationMs: number,
  token: string | null | undefined,
): Promise<Json> {
  const response = await post(sessionPath(sessionId, "evaluate-contribution"), authHeaders(token), {
    actorId,
    contributionText,
    tokenCount,
    durationMs,
  });
  return (await expectJson(response, authFailure(response, "Evaluation failed"))) as Json;
}

export async function postRoundSynthesis(
  sessionId: string,
  evaluationText: string,
  roundNumber: number,
  token: string | null | undefined,
): Promise<Json> {
  const response = await post(sessionPath(sessionId, "round-synthesis"), authHeaders(token), {
    evaluationText,
    roundNumber,
  });
  return (await expectJson(response, authFailure(response, "Round synthesis failed"))) as Json;
}

export async function endSessionApi(
  sessionId: string,
  reason: string,
  skipClosingSynthesis: boolean | undefined,
  token: string | null | undefined,
): Promise<Json> {
  const response = await post(sessionPath(sessionId, "end"), authHeaders(token), {
    reason,
    skipClosingSynthesis: skipClosingSynthesis ?? false,
  });
  return (await expectJson(response, "Failed to end session")) as Json;
}

export async function postClosingSynthesis(
  sessionId: string,
  synthesisText: string,
  token: string | null | undefined,
): Promise<void> {
  await expectOk(
    await post(sessionPath(sessionId, "closing-synthesis"), authHeaders(token), { synthesisText }),
    "Failed to post closing synthesis",
  );
}

export async function pauseSession(sessionId: string, token: string | null | undefined): Promise<void> {
  await expectOk(await post(sessionPath(sessionId, "pause"), authHeaders(token)), "Failed to pause session");
}

export async function resumeSession(sessionId: string, token: string | null | undefined): Promise<void> {
  await expectOk(await post(sessionPath(sessionId, "resume"), authHeaders(token)), "Failed to resume session");
}

export async function moderatorCommand(
  sessionId: string,
  actorId: string,
  command: string,
  token: string | null | undefined,
): Promise<Json> {
  const response = await post(sessionPath(sessionId, "moderator", "command"), authHeaders(token), { actorId, command });
  return (await expectJson(response, "Moderator command failed")) as Json;
}

export async function humanContribute(
  sessionId: string,
  actorId: string,
  text: string,
  token: string | null | undefined,
): Promise<void> {
  await expectOk(
    await post(sessionPath(sessionId, "moderator", "contribute"), authHeaders(token), { actorId, text }),
    "Failed to submit contribution",
  );
}

/** Sent with the content type alone; the status is not looked at. */
export async function postInquiryAnswer(sessionId: string, actorId: string, text: string): Promise<void> {
  await post(sessionPath(sessionId, "moderator", "contribute"), { ...JSON_ONLY }, { actorId, text });
}

/** Sent with the content type alone; a failure status answers undefined and the caller skips the inquiry. */
export async function getClarificationContext(
  sessionId: string,
  targetActorId: string,
  question: string,
  askingActorName: string,
): Promise<Json | undefined> {
  const response = await post(
    sessionPath(sessionId, "clarification-context"),
    { ...JSON_ONLY },
    { targetActorId, question, askingActorName },
  );
  if (!response.ok) return undefined;
  return (await response.json()) as Json;
}

export async function moderatorClose(sessionId: string, token: string | null | undefined): Promise<void> {
  await expectOk(
    await post(sessionPath(sessionId, "moderator", "close"), authHeaders(token)),
    "Failed to close session",
  );
}

// The next four are fire-and-forget on the service's side: the status is not looked at.
export async function announceConvergence(sessionId: string, token: string | null | undefined): Promise<void> {
  await post(sessionPath(sessionId, "moderator", "announce-convergence"), authHeaders(token));
}

export async function requestVote(sessionId: string, token: string | null | undefined): Promise<void> {
  await post(sessionPath(sessionId, "moderator", "request-vote"), authHeaders(token));
}

export async function issueSynthesis(sessionId: string, token: string | null | undefined): Promise<void> {
  await post(sessionPath(sessionId, "moderator", "issue-synthesis"), authHeaders(token));
}

export async function postRobertsAction(
  sessionId: string,
  action: RobertsAction,
  actorId: string,
  token: string | null | undefined,
): Promise<void> {
  await post(sessionPath(sessionId, "roberts-action"), authHeaders(token), { action, actorId });
}

export async function reportProviderFailure(
  sessionId: string,
  actorId: string,
  errorMessage: string,
  token: string | null | undefined,
): Promise<Json> {
  const response = await post(sessionPath(sessionId, "provider-failure"), authHeaders(token), {
    actorId,
    errorMessage,
  });
  return (await expectJson(response, "Failed to report provider failure")) as Json;
}

/** Sent with the content type alone; the status is not looked at. */
export async function postActorStatus(sessionId: string, actorId: string, status: ActorStatusValue): Promise<void> {
  await post(sessionPath(sessionId, "actor", encodeURIComponent(actorId), "status"), { ...JSON_ONLY }, { status });
}

/** A failure status gives an empty list. */
export async function listSessions(token: string | null | undefined): Promise<SessionListItem[]> {
  const response = await request("/api/session/list", "GET", authHeaders(token));
  if (!response.ok) return [];
  return readSessionList(await response.json());
}

export async function downloadExport(
  sessionId: string,
  format: ExportFormat,
  token: string | null | undefined,
): Promise<ExportDownload> {
  const response = await request(sessionPath(sessionId, "export", format), "GET", bearer(token));
  if (!response.ok) {
    const detail = await jsonOrUndefined(response);
    return { ok: false, detail: detail !== undefined ? detail : { error: response.statusText } };
  }
  return { ok: true, bytes: new Uint8Array(await response.arrayBuffer()) };
}
