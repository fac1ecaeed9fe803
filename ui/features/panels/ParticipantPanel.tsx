import type { AuditRecord, PoolEntry } from "../../lib/records";
import type { Actor } from "../../lib/session-config";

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

// Placeholder until the participant panel is built.
export function ParticipantPanel({ actors, collapsed }: ParticipantPanelProps) {
  if (actors.length === 0) return null;
  return <aside className={collapsed ? "participant-panel participant-panel-collapsed" : "participant-panel"} />;
}
