// The control bar's own state beside the turn loop: the export menu, the
// session history, Copy, the moderator assistant and the Robert's-rules row.
import { useState } from "react";
import { writeClipboard } from "../../lib/bridge";
import { ownValue } from "../../lib/own";
import type { ClientState, SessionListItem } from "../../lib/records";
import type { SessionConfig } from "../../lib/session-config";
import type { ShownSession } from "../../lib/shown-session";
import * as api from "./api";
import { friendlyError, type RobertsAction } from "./api";
import { EXPORT_FORMATS, type TranscriptFormat } from "./export-formats";
import type { SessionDriverHandle } from "./useSessionDriver";

export const COPIED_MS = 2000;
export const REOPEN_FAILED = "Failed to load session";

interface Inputs {
  config: SessionConfig | null;
  clientState: ClientState | null;
  authToken: string | null;
  shown: ShownSession;
  driver: Pick<SessionDriverHandle, "refreshState" | "setErrorText">;
}

export function useControlBar({ config, clientState, authToken, shown, driver }: Inputs) {
  const [exportOpen, setExportOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const [history, setHistory] = useState<SessionListItem[]>([]);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [assistantDismissed, setAssistantDismissed] = useState(false);

  const sessionIdValue = ownValue(clientState, "sessionId");
  const sessionId = typeof sessionIdValue === "string" && sessionIdValue !== "" ? sessionIdValue : undefined;
  const summary = ownValue(clientState, "summary");

  const runExport = (format: TranscriptFormat) => {
    setExportOpen(false);
    // The export code loads on first use; a load that fails is logged like a failed export.
    void import("./exports").then(
      ({ exportTranscript }) => exportTranscript(format, clientState, authToken),
      (error: unknown) => console.error(EXPORT_FORMATS[format].failure, error),
    );
  };

  const copySummary = async () => {
    if (summary === undefined) return;
    try {
      await writeClipboard(JSON.stringify(summary, null, 2));
    } catch {
      // A refused clipboard shows nothing, not even "Done".
      return;
    }
    setCopied(true);
    setTimeout(() => setCopied(false), COPIED_MS);
  };

  const showSessionHistory = async () => {
    try {
      setHistory(await api.listSessions(authToken));
      setHistoryOpen(true);
    } catch {
      // Unreachable service: the list stays as it was.
    }
  };

  const openHistorySession = async (id: string) => {
    const show = shown.claim();
    try {
      show(await api.getSessionState(id, authToken));
      setHistoryOpen(false);
    } catch {
      driver.setErrorText(REOPEN_FAILED);
    }
  };

  const runModeratorAction = async (id: string) => {
    if (!sessionId) return;
    try {
      switch (id) {
        case "close-session":
          await api.moderatorClose(sessionId, authToken);
          break;
        case "end-divergent":
          // Not read: a divergent end runs no closing synthesis.
          await api.endSessionApi(sessionId, "human_termination", undefined, authToken);
          break;
        case "announce-convergence":
          await api.announceConvergence(sessionId, authToken);
          break;
        case "request-vote":
          await api.requestVote(sessionId, authToken);
          break;
        case "issue-synthesis":
          await api.issueSynthesis(sessionId, authToken);
          break;
      }
    } catch (error) {
      driver.setErrorText(friendlyError(error));
      return;
    }
    await driver.refreshState();
  };

  const runRobertsAction = async (action: RobertsAction) => {
    if (!sessionId) return;
    const actors = Array.isArray(config?.actors) ? config.actors : [];
    const moderator = actors.find((a) => a?.role === "moderator");
    try {
      await api.postRobertsAction(sessionId, action, moderator ? moderator.id : "moderator", authToken);
    } catch {
      return;
    }
    await driver.refreshState();
  };

  return {
    exportOpen,
    toggleExport: () => setExportOpen((open) => !open),
    runExport,
    copied,
    copySummary,
    history,
    historyOpen,
    closeHistory: () => setHistoryOpen(false),
    showSessionHistory,
    openHistorySession,
    assistantDismissed,
    dismissAssistant: () => setAssistantDismissed(true),
    runModeratorAction,
    runRobertsAction,
  };
}
