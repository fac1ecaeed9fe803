// What the application shell asks of the session runtime besides the control
// bar. Each answers the session state that should replace the shell's, or null
// when nothing changes; none of them throws.
import type { ClientState } from "../../lib/records";
import type { SessionConfig } from "../../lib/session-config";

export interface ShellSession {
  clientState: ClientState | null;
  config: SessionConfig | null;
  token: string | null;
}

// Placeholders until the session driver is built.
export async function findResumableSession(_token: string): Promise<ClientState | null> {
  return null;
}

export async function setActorStatus(
  _sessionId: string,
  _actorId: string,
  _status: string,
  _token: string | null,
): Promise<ClientState | null> {
  return null;
}

export async function submitHumanInput(
  _shell: ShellSession,
  _actorId: string,
  _text: string,
): Promise<ClientState | null> {
  return null;
}
