// Which answers of the service may replace the session state in the window.
// Requests overlap (a turn runs on while the user ends the session, starts
// another or reopens one from History), and an answer that arrives late must
// not bring back a session that is no longer shown.
import { ownValue } from "./own";
import type { ClientState } from "./records";

export function sessionIdOf(state: unknown): string | undefined {
  const id = ownValue(state, "sessionId");
  return typeof id === "string" && id !== "" ? id : undefined;
}

export class ShownSession {
  private shownId: string | undefined;
  private switches = 0;

  constructor(
    private readonly apply: (state: ClientState) => void,
    shown: ClientState | null = null,
  ) {
    this.shownId = sessionIdOf(shown);
  }

  isShown(sessionId: string): boolean {
    return sessionId === this.shownId;
  }

  /**
   * An answer about `sessionId` (a turn's or a refresh's state read, a status
   * change, a human's input): shown only while that session is still the one
   * shown. Answers of the shown session keep their order of arrival.
   */
  show(sessionId: string, state: ClientState): boolean {
    if (!this.isShown(sessionId)) return false;
    this.put(state);
    return true;
  }

  /**
   * For a request that puts a session in the window (a start, a reopen, the
   * resume lookup), made now: its answer is shown only when no such request
   * was made after it.
   */
  claim(): (state: ClientState) => boolean {
    const mine = ++this.switches;
    return (state) => {
      if (mine !== this.switches) return false;
      this.put(state);
      return true;
    };
  }

  private put(state: ClientState): void {
    this.shownId = sessionIdOf(state);
    this.apply(state);
  }
}
