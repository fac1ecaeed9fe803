import type { ClientState } from "../../lib/records";
import type { SessionConfig } from "../../lib/session-config";

export interface ControlPanelProps {
  config: SessionConfig | null;
  clientState: ClientState | null;
  onStateChange: (state: ClientState) => void;
  onConfigOpen: () => void;
  onThinkingChange: (actorName: string | null) => void;
  authToken: string | null;
}

// Placeholder until the control bar is built.
export function ControlPanel(_props: ControlPanelProps) {
  return <div className="control-panel" />;
}
