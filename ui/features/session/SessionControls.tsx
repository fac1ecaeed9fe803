import type { ReactNode } from "react";
import { Clock, Copy, Download, FastForward, Pause, Play, Settings, SkipForward, Square } from "lucide-react";
import type { SessionListItem } from "../../lib/records";
import type { TranscriptFormat } from "./export-formats";

type Tone = "teal" | "amber" | "grey";

function BarButton(props: {
  icon: ReactNode;
  label: string;
  tone: Tone;
  enabled: boolean;
  active?: boolean;
  onPress: () => void;
}) {
  return (
    <button
      type="button"
      className={`bar-btn bar-btn-${props.tone}${props.active ? " bar-btn-active" : ""}`}
      disabled={!props.enabled}
      aria-pressed={props.active}
      onClick={props.onPress}
    >
      <span aria-hidden="true">{props.icon}</span>
      <span className="bar-btn-label">{props.label}</span>
    </button>
  );
}

const ICON = { size: 16, strokeWidth: 2 };

const EXPORT_ENTRIES: readonly [string, TranscriptFormat][] = [
  ["Markdown (.md)", "md"],
  ["PDF (.pdf)", "pdf"],
  ["Word (.docx)", "docx"],
  ["CSV (.csv)", "csv"],
  ["Text (.txt)", "txt"],
  ["JSON (.json)", "json"],
];

export function historyLabel(item: SessionListItem): string {
  const id = typeof item.id === "string" ? item.id : "";
  const created = new Date(item.createdAt);
  const date = Number.isNaN(created.getTime()) ? "" : created.toLocaleDateString();
  return `${id.slice(0, 20)}... (${item.status ?? ""}) — ${date}`;
}

export interface SessionControlsProps {
  status: string;
  hasConfig: boolean;
  hasSummary: boolean;
  turnInProgress: boolean;
  autoMode: boolean;
  copied: boolean;
  exportOpen: boolean;
  historyOpen: boolean;
  history: readonly SessionListItem[];
  onStart: () => void;
  onStep: () => void;
  onAuto: () => void;
  onPause: () => void;
  onResume: () => void;
  onEnd: () => void;
  onToggleExport: () => void;
  onExport: (format: TranscriptFormat) => void;
  onCopy: () => void;
  onHistory: () => void;
  onOpenSession: (id: string) => void;
  onCloseHistory: () => void;
  onConfig: () => void;
}

export function SessionControls(p: SessionControlsProps) {
  const running = p.status === "running";
  const paused = p.status === "paused";
  return (
    <div className="session-controls" role="toolbar" aria-label="Session controls">
      <BarButton
        icon={<Play {...ICON} />}
        label="Start"
        tone="teal"
        enabled={p.hasConfig && !running && !paused}
        onPress={p.onStart}
      />
      <BarButton
        icon={<SkipForward {...ICON} />}
        label={p.turnInProgress ? "..." : "Step"}
        tone="teal"
        enabled={running && !p.turnInProgress}
        onPress={p.onStep}
      />
      <BarButton
        icon={<FastForward {...ICON} />}
        label="Auto"
        tone="teal"
        enabled={running}
        active={p.autoMode}
        onPress={p.onAuto}
      />
      <BarButton icon={<Pause {...ICON} />} label="Pause" tone="teal" enabled={running} onPress={p.onPause} />
      <BarButton icon={<Play {...ICON} />} label="Resume" tone="teal" enabled={paused} onPress={p.onResume} />
      <span className="bar-divider" aria-hidden="true" />
      <BarButton icon={<Square {...ICON} />} label="End" tone="amber" enabled={running || paused} onPress={p.onEnd} />
      <span className="bar-divider" aria-hidden="true" />
      <div className="bar-anchor">
        <BarButton
          icon={<Download {...ICON} />}
          label="Export"
          tone="grey"
          enabled={p.hasSummary}
          onPress={p.onToggleExport}
        />
        {p.exportOpen && p.hasSummary && (
          <div className="export-dropdown-menu" role="menu" aria-label="Export formats">
            {EXPORT_ENTRIES.map(([label, format]) => (
              <button key={format} type="button" role="menuitem" onClick={() => p.onExport(format)}>
                {label}
              </button>
            ))}
          </div>
        )}
      </div>
      <BarButton
        icon={<Copy {...ICON} />}
        label={p.copied ? "Done" : "Copy"}
        tone="grey"
        enabled={p.hasSummary}
        onPress={p.onCopy}
      />
      <div className="bar-anchor">
        <BarButton icon={<Clock {...ICON} />} label="History" tone="grey" enabled onPress={p.onHistory} />
        {p.historyOpen && p.history.length > 0 && (
          <div className="export-dropdown-menu history-menu" role="menu" aria-label="Session history">
            {p.history.map((item, i) => (
              <button key={`${item.id}-${i}`} type="button" role="menuitem" onClick={() => p.onOpenSession(item.id)}>
                {historyLabel(item)}
              </button>
            ))}
            <button type="button" role="menuitem" className="history-close" onClick={p.onCloseHistory}>
              Close
            </button>
          </div>
        )}
        {p.historyOpen && p.history.length === 0 && (
          <div className="export-dropdown-menu history-menu">
            <span className="history-empty">No sessions found</span>
          </div>
        )}
      </div>
      <BarButton icon={<Settings {...ICON} />} label="Config" tone="grey" enabled onPress={p.onConfig} />
    </div>
  );
}
