import { lazy, Suspense } from "react";
import { safeColor } from "../../lib/color";
import type { AuditRecord, PoolEntry } from "../../lib/records";
import type { Actor } from "../../lib/session-config";
import { countType, formatTokenCount, participantStatuses, totalTokens } from "./scoreboard";
import { useElapsed } from "./useElapsed";
import "./ParticipantPanel.css";
import "./select.css";

// Shown only while a session exists, so its code loads then.
const Scoreboard = lazy(() => import("./Scoreboard").then((m) => ({ default: m.Scoreboard })));

export interface ParticipantPanelProps {
  actors: Actor[];
  activeActorId: string | null;
  onStatusChange: (actorId: string, status: string) => void;
  collapsed: boolean;
  onToggleCollapsed: () => void;
  poolEntries: PoolEntry[];
  auditLog: AuditRecord[];
  sessionStatus?: string;
  sessionStartTime?: string;
  currentRound: number;
  maxRounds: number;
  thinkingActorName: string | null;
}

interface RowProps {
  actor: Actor;
  onDeck: boolean;
  onStatusChange: (actorId: string, status: string) => void;
}

function ParticipantRow({ actor, onDeck, onStatusChange }: RowProps) {
  return (
    <li className={onDeck ? "participant-item participant-on-deck" : "participant-item"}>
      <div className="participant-item-header" style={{ borderLeftColor: safeColor(actor.color) }}>
        <span className="participant-name">
          {onDeck && (
            <span className="participant-turn-indicator" title="On deck">
              ●
            </span>
          )}
          {actor.name} <span className="participant-role">: {actor.role}</span>
        </span>
      </div>
      <label className="participant-status-label">
        <select
          title="Current state for this session"
          aria-label={`Status of ${actor.name}`}
          value={actor.status}
          onChange={(e) => onStatusChange(actor.id, e.target.value)}
        >
          {participantStatuses.map((status) => (
            <option key={status} value={status}>
              {status}
            </option>
          ))}
        </select>
      </label>
    </li>
  );
}

export function ParticipantPanel({
  actors,
  activeActorId,
  onStatusChange,
  collapsed,
  onToggleCollapsed,
  poolEntries,
  auditLog,
  sessionStatus,
  sessionStartTime,
  currentRound,
  maxRounds,
  thinkingActorName,
}: ParticipantPanelProps) {
  const elapsed = useElapsed(sessionStatus, sessionStartTime);
  if (actors.length === 0) return null;
  const running = sessionStatus === "running";

  return (
    <aside className={collapsed ? "participant-panel participant-panel-collapsed" : "participant-panel"}>
      <button
        type="button"
        className="participant-panel-toggle"
        title={collapsed ? "Show participants" : "Hide participants"}
        aria-expanded={!collapsed}
        onClick={onToggleCollapsed}
      >
        <span className="participant-panel-label">Participants</span>
        <span className="participant-panel-chevron" aria-hidden="true">
          {collapsed ? "›" : "‹"}
        </span>
      </button>
      {collapsed && running && (
        <div className="participant-panel-summary">
          R{currentRound}/{maxRounds} | {countType(poolEntries, "contribution")} contrib |{" "}
          {formatTokenCount(totalTokens(poolEntries))} tok
        </div>
      )}
      {!collapsed && (
        <div className="participant-panel-content">
          <ul className="participant-list">
            {actors.map((actor, i) => (
              <ParticipantRow
                key={`${i}:${actor.id}`}
                actor={actor}
                onDeck={activeActorId !== null && actor.id === activeActorId}
                onStatusChange={onStatusChange}
              />
            ))}
          </ul>
          {sessionStatus && sessionStatus !== "idle" && (
            <Suspense fallback={null}>
              <Scoreboard
                actors={actors}
                poolEntries={poolEntries}
                auditLog={auditLog}
                running={running}
                elapsed={elapsed}
                currentRound={currentRound}
                maxRounds={maxRounds}
                thinkingActorName={thinkingActorName}
              />
            </Suspense>
          )}
        </div>
      )}
    </aside>
  );
}
