export { AuditLog, type AuditLogProps } from "./AuditLog";
export { ObjectiveBar, type ObjectiveBarProps } from "./ObjectiveBar";
export { ParticipantPanel, type ParticipantPanelProps } from "./ParticipantPanel";
