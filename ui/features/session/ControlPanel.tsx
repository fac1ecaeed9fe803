import { useMemo } from "react";
import type { ClientState } from "../../lib/records";
import { readClientState } from "../../lib/records";
import type { SessionConfig } from "../../lib/session-config";
import type { ShownSession } from "../../lib/shown-session";
import { ROBERTS_ACTIONS } from "./api";
import { CostEstimate } from "./CostEstimate";
import { costEstimate, tokenCounter } from "./estimate";
import { ModeratorAssistant } from "./ModeratorAssistant";
import { SessionControls } from "./SessionControls";
import { useControlBar } from "./useControlBar";
import { useSessionDriver } from "./useSessionDriver";
import "./ControlPanel.css";

export interface ControlPanelProps {
  config: SessionConfig | null;
  clientState: ClientState | null;
  /** Hands freshly read states to the shell, unless a later request has moved the window on. */
  shown: ShownSession;
  onConfigOpen: () => void;
  onThinkingChange: (actorName: string | null) => void;
  authToken: string | null;
}

function turnText(status: string, actorName: string | undefined): string {
  if (status === "running" && actorName) return `Turn: ${actorName}`;
  if (status === "paused") return "Paused";
  if (status === "ended") return "Session ended";
  return "Turn: --";
}

export function ControlPanel(props: ControlPanelProps) {
  const { config, clientState, shown, onConfigOpen, onThinkingChange, authToken } = props;
  const driver = useSessionDriver({ config, clientState, authToken, shown, onThinkingChange });
  const bar = useControlBar({ config, clientState, authToken, shown, driver });

  // The state changes once a turn; the bar renders several times a turn.
  const view = useMemo(() => readClientState(clientState ?? {}), [clientState]);
  const status = view.status;
  const rulesOn = config?.robertsRulesEnabled === true;
  const hasSummary = view.summary !== undefined;
  const estimate = status === "idle" && config ? costEstimate(config) : null;
  const panel = view.moderatorPanel;
  const tokens = useMemo(() => tokenCounter(view.pool), [view.pool]);

  return (
    <div className="control-panel">
      {rulesOn && status === "running" && (
        <div className="roberts-actions" role="group" aria-label="Robert's Rules actions">
          {ROBERTS_ACTIONS.map((entry) => (
            <button
              key={entry.action}
              type="button"
              className="roberts-btn"
              onClick={() => void bar.runRobertsAction(entry.action)}
            >
              {entry.label}
            </button>
          ))}
        </div>
      )}
      <SessionControls
        status={status}
        hasConfig={config !== null}
        hasSummary={hasSummary}
        turnInProgress={driver.turnInProgress}
        autoMode={driver.autoMode}
        copied={bar.copied}
        exportOpen={bar.exportOpen}
        historyOpen={bar.historyOpen}
        history={bar.history}
        onStart={driver.startSession}
        onStep={driver.stepTurn}
        onAuto={driver.toggleAuto}
        onPause={driver.pauseCurrentSession}
        onResume={driver.resumeCurrentSession}
        onEnd={driver.endCurrentSession}
        onToggleExport={bar.toggleExport}
        onExport={bar.runExport}
        onCopy={() => void bar.copySummary()}
        onHistory={() => void bar.showSessionHistory()}
        onOpenSession={(id) => void bar.openHistorySession(id)}
        onCloseHistory={bar.closeHistory}
        onConfig={onConfigOpen}
      />
      {estimate && <CostEstimate estimate={estimate} />}
      {panel?.visible && !bar.assistantDismissed && status === "running" && (
        <ModeratorAssistant
          panel={panel}
          onAction={(id) => void bar.runModeratorAction(id)}
          onDismiss={bar.dismissAssistant}
        />
      )}
      <div className="turn-indicator" role="status">
        {turnText(status, view.currentTurn?.actorName)}
        <span className="token-counter" title={tokens || undefined}>
          {tokens}
        </span>
        {driver.errorText && <span className="turn-error-detail">{driver.errorText}</span>}
      </div>
    </div>
  );
}
