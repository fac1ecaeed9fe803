// What the application shell asks of the session runtime besides the control
// bar. Each answers the session state that should replace the shell's, or null
// when nothing changes; none of them throws.
import { ownValue } from "../../lib/own";
import { readModeratorCommand, type ClientState } from "../../lib/records";
import type { SessionConfig } from "../../lib/session-config";
import * as api from "./api";
import { callLlmProvider, keyOverrideFor } from "./llm";

export interface ShellSession {
  clientState: ClientState | null;
  config: SessionConfig | null;
  token: string | null;
}

export const RESUME_WINDOW_MS = 5 * 60 * 1000;

/** The first running session updated within the last five minutes, read afresh. */
export async function findResumableSession(token: string, now: () => number = Date.now): Promise<ClientState | null> {
  try {
    const sessions = await api.listSessions(token);
    const since = now() - RESUME_WINDOW_MS;
    const found = sessions.find((s) => s?.status === "running" && Date.parse(s.updatedAt) > since);
    if (!found) return null;
    const state = await api.getSessionState(found.id, token);
    console.log("[KX] Resumed active session:", found.id);
    return state;
  } catch {
    return null;
  }
}

export async function setActorStatus(
  sessionId: string,
  actorId: string,
  status: string,
  token: string | null,
): Promise<ClientState | null> {
  try {
    await api.postActorStatus(sessionId, actorId, status as api.ActorStatusValue);
    return await api.getSessionState(sessionId, token);
  } catch {
    return null;
  }
}

/** A human participant's input: a moderator command or a contribution. It starts no turn. */
export async function submitHumanInput(
  shell: ShellSession,
  actorId: string,
  text: string,
): Promise<ClientState | null> {
  const sessionId = ownValue(shell.clientState, "sessionId");
  if (typeof sessionId !== "string" || sessionId === "") return null;
  const { token } = shell;
  try {
    const parsed = api.parseModeratorCommand(text);
    if (parsed.isCommand) {
      const answer = readModeratorCommand(
        await api.moderatorCommand(sessionId, actorId, parsed.command, token),
        actorId,
      );
      if (answer.synthesisNeeded && answer.synthesisContext) {
        try {
          const key = keyOverrideFor(shell.config, answer.synthesisActorId, answer.synthesisActorProvider);
          const result = await callLlmProvider(
            answer.synthesisActorProvider,
            answer.synthesisActorModel,
            answer.synthesisContext,
            key,
          );
          await api.humanContribute(sessionId, answer.synthesisActorId, result.text, token);
        } catch (error) {
          console.error("[KX] STATUS synthesis failed:", error);
        }
      }
    } else {
      await api.humanContribute(sessionId, actorId, text, token);
    }
    return await api.getSessionState(sessionId, token);
  } catch (error) {
    console.error("[KX] Human submit failed:", error);
    return null;
  }
}
