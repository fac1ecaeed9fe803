import type { ChatTheme } from "../../lib/chat-theme";
import type { GateDisplay } from "../../lib/records";
import type { Objective } from "../../lib/session-config";

export interface ObjectiveBarProps {
  gate: GateDisplay | null;
  objective?: Objective;
  chatTheme: ChatTheme;
  onThemeChange: (theme: ChatTheme) => void;
}

// Placeholder until the objective bar is built.
export function ObjectiveBar(_props: ObjectiveBarProps) {
  return <div className="objective-bar" />;
}
