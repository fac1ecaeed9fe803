import { lazy, Suspense, useMemo, useState } from "react";
import type { ChatTheme } from "../../lib/chat-theme";
import type { PoolEntry } from "../../lib/records";
import type { SessionConfig } from "../../lib/session-config";
import { VirtualList } from "../../components/VirtualList";
import { ChatEntry } from "./ChatEntry";
import { actorLookup, humanParticipant, isShownEntry, readAloudMark, resolveSpeaker } from "./entries";
import { useReadAloud } from "./useReadAloud";
import "./ChatStream.css";

// Shown only while a session with a human runs, so its code loads then.
const HumanInput = lazy(() => import("./HumanInput").then((m) => ({ default: m.HumanInput })));

export interface ChatStreamProps {
  config: SessionConfig | null;
  poolEntries: PoolEntry[];
  chatTheme: ChatTheme;
  sessionRunning: boolean;
  thinkingActorName: string | null;
  onHumanSubmit?: (actorId: string, text: string) => void;
}

function ThinkingRow({ name }: { name: string }) {
  return (
    <div className="chat-bubble-thinking" role="status">
      <span className="thinking-dot-1">.</span>
      <span className="thinking-dot-2">.</span>
      <span className="thinking-dot-3">.</span>
      <span className="thinking-label">{name} is thinking</span>
    </div>
  );
}

// A bubble of a few lines with its header and footer; rows are measured once shown.
const ENTRY_HEIGHT = 110;

export function ChatStream({
  config,
  poolEntries,
  chatTheme,
  sessionRunning,
  thinkingActorName,
  onHumanSubmit,
}: ChatStreamProps) {
  // Typed text outlives the input area, which comes and goes with the session.
  const [text, setText] = useState("");
  const [menuOpen, setMenuOpen] = useState(false);
  const { speakingId, toggle } = useReadAloud();

  const actors = config?.actors;
  const lookup = useMemo(() => actorLookup(actors ?? []), [actors]);
  const shown = useMemo(() => poolEntries.filter(isShownEntry), [poolEntries]);

  if (!config) {
    return (
      <div className={`chat-stream chat-theme-${chatTheme}`}>
        <div className="chat-empty">No session configured. Open Config to set up.</div>
      </div>
    );
  }

  const human = humanParticipant(config);
  const submit = () => {
    const trimmed = text.trim();
    if (!human || trimmed === "" || !onHumanSubmit) return;
    onHumanSubmit(human.id, trimmed);
    setText("");
    setMenuOpen(false);
  };

  return (
    <div className={`session-panel-wrapper chat-theme-${chatTheme}`}>
      <VirtualList
        className="chat-stream"
        role="log"
        aria-label="Transcript"
        count={shown.length}
        estimateSize={ENTRY_HEIGHT}
        // Every new pool entry scrolls, a hidden one too.
        endKey={poolEntries.length}
        renderRow={(i) => {
          const mark = readAloudMark(shown[i], i);
          return (
            <ChatEntry
              entry={shown[i]}
              mark={mark}
              actor={resolveSpeaker(shown[i].actorId, lookup)}
              speaking={speakingId === mark}
              onToggleReadAloud={toggle}
            />
          );
        }}
      >
        {shown.length === 0 && (
          <div className="chat-empty">Session ready. Click Start Session to begin deliberation.</div>
        )}
        {thinkingActorName && <ThinkingRow name={thinkingActorName} />}
      </VirtualList>
      {sessionRunning && human && onHumanSubmit && (
        <Suspense fallback={null}>
          <HumanInput
            participant={human}
            text={text}
            menuOpen={menuOpen}
            onTextChange={setText}
            onToggleMenu={() => setMenuOpen((open) => !open)}
            onPickCommand={(command) => {
              setText(command);
              setMenuOpen(false);
            }}
            onSubmit={submit}
          />
        </Suspense>
      )}
    </div>
  );
}
