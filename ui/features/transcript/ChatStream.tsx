import { memo, useMemo, useState } from "react";
import type { ChatTheme } from "../../lib/chat-theme";
import type { PoolEntry } from "../../lib/records";
import type { SessionConfig } from "../../lib/session-config";
import { runsOf, sameRun } from "../../lib/chunks";
import { useScrollToBottom } from "../../lib/use-scroll-to-bottom";
import { ChatEntry, sameEntry, type ToggleReadAloud } from "./ChatEntry";
import { actorLookup, humanParticipant, isShownEntry, resolveSpeaker, type ActorLookup } from "./entries";
import { HumanInput } from "./HumanInput";
import { useReadAloud } from "./useReadAloud";
import "./ChatStream.css";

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

interface EntriesProps {
  shown: PoolEntry[];
  lookup: ActorLookup;
  speakingId: string | null;
  onToggleReadAloud: ToggleReadAloud;
}

interface RunProps {
  entries: PoolEntry[];
  start: number;
  lookup: ActorLookup;
  /** The entry being read, when it is in this run. */
  speakingId: string | null;
  onToggleReadAloud: ToggleReadAloud;
}

const EntryRun = memo(
  function EntryRun({ entries, start, lookup, speakingId, onToggleReadAloud }: RunProps) {
    return (
      <div className="chat-run">
        {entries.map((entry, i) => (
          <ChatEntry
            // The pool only grows, so positions are stable keys even when the service repeats an id.
            key={start + i}
            entry={entry}
            actor={resolveSpeaker(entry.actorId, lookup)}
            speaking={speakingId !== null && speakingId === entry.id}
            onToggleReadAloud={onToggleReadAloud}
          />
        ))}
      </div>
    );
  },
  (a, b) =>
    a.start === b.start &&
    a.lookup === b.lookup &&
    a.speakingId === b.speakingId &&
    a.onToggleReadAloud === b.onToggleReadAloud &&
    sameRun(a.entries, b.entries, sameEntry),
);

interface EntriesProps {
  shown: PoolEntry[];
  lookup: ActorLookup;
  speakingId: string | null;
  onToggleReadAloud: ToggleReadAloud;
}

// Kept apart from the input box, so typing does not walk a long transcript.
const Entries = memo(function Entries({ shown, lookup, speakingId, onToggleReadAloud }: EntriesProps) {
  if (shown.length === 0)
    return <div className="chat-empty">Session ready. Click Start Session to begin deliberation.</div>;
  return runsOf(shown).map((run) => (
    <EntryRun
      key={run.start}
      entries={run.items}
      start={run.start}
      lookup={lookup}
      speakingId={speakingId !== null && run.items.some((e) => e.id === speakingId) ? speakingId : null}
      onToggleReadAloud={onToggleReadAloud}
    />
  ));
});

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
  const streamRef = useScrollToBottom<HTMLDivElement>(poolEntries.length);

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
      <div className="chat-stream" ref={streamRef} role="log" aria-label="Transcript">
        <Entries shown={shown} lookup={lookup} speakingId={speakingId} onToggleReadAloud={toggle} />
        {thinkingActorName && <ThinkingRow name={thinkingActorName} />}
      </div>
      {sessionRunning && human && onHumanSubmit && (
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
      )}
    </div>
  );
}
