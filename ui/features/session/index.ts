export { ControlPanel, type ControlPanelProps } from "./ControlPanel";
export { findResumableSession, setActorStatus, submitHumanInput, type ShellSession } from "./shell-actions";
