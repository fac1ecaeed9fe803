import type { ChatTheme } from "../../lib/chat-theme";
import type { PoolEntry } from "../../lib/records";
import type { SessionConfig } from "../../lib/session-config";

export interface ChatStreamProps {
  config: SessionConfig | null;
  poolEntries: PoolEntry[];
  chatTheme: ChatTheme;
  sessionRunning: boolean;
  thinkingActorName: string | null;
  onHumanSubmit?: (actorId: string, text: string) => void;
}

// Placeholder until the transcript is built.
export function ChatStream({ chatTheme }: ChatStreamProps) {
  return <div className={`chat-stream chat-theme-${chatTheme}`} />;
}
