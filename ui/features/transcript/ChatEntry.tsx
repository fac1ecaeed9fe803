import { memo, type CSSProperties } from "react";
import { safeColor } from "../../lib/color";
import type { PoolEntry } from "../../lib/records";
import type { Actor } from "../../lib/session-config";
import { formatTimestamp } from "../../lib/time";
import {
  bubbleClass,
  entryCertificate,
  formatAttempt,
  formatDuration,
  formatTokens,
  roleText,
  SYSTEM_LABELS,
  veskBadge,
} from "./entries";

export type ToggleReadAloud = (mark: string, text: string, voiceName?: string) => void;

interface SpeakButtonProps {
  speaking: boolean;
  onClick: () => void;
}

function SpeakButton({ speaking, onClick }: SpeakButtonProps) {
  return (
    <button
      type="button"
      className={speaking ? "chat-speak-btn speaking" : "chat-speak-btn"}
      title={speaking ? "Stop" : "Read aloud"}
      aria-label={speaking ? "Stop" : "Read aloud"}
      onClick={onClick}
    >
      {speaking ? "⏹" : "🔊"}
    </button>
  );
}

export interface ChatEntryProps {
  entry: PoolEntry;
  /** Names this entry to the read-aloud toggle. */
  mark: string;
  actor: Actor | undefined;
  speaking: boolean;
  onToggleReadAloud: ToggleReadAloud;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function ChatEntryView({ entry, mark, actor, speaking, onToggleReadAloud }: ChatEntryProps) {
  const content = text(entry.content);
  const time = formatTimestamp(entry.timestamp);
  const systemLabel = SYSTEM_LABELS.get(entry.type);

  if (systemLabel !== undefined) {
    return (
      <div className="chat-bubble-system">
        <div className="chat-system-label">{systemLabel}</div>
        <div className="chat-system-content">{content}</div>
        {time && <div className="chat-system-time">{time}</div>}
        <SpeakButton speaking={speaking} onClick={() => onToggleReadAloud(mark, content)} />
      </div>
    );
  }

  const badge = veskBadge(entryCertificate(entry));
  const duration = formatDuration(entry.durationMs);
  const tokens = formatTokens(entry.tokenCount);
  const attempt = formatAttempt(entry.retryIndex);
  const style = { "--actor-color": safeColor(actor?.color) } as CSSProperties;

  return (
    <div className={bubbleClass(entry.type)} style={style}>
      <div className="chat-bubble-header">
        <span className="chat-bubble-name">{actor ? actor.name : text(entry.actorId)}</span>
        <span className="chat-bubble-role">{roleText(entry.type, actor)}</span>
        {badge && (
          <span className={`vesk-badge ${badge.className}`} title={badge.title}>
            {badge.label}
          </span>
        )}
        {time && <span className="chat-bubble-time">{time}</span>}
      </div>
      <div className="chat-bubble-content">{content}</div>
      <div className="chat-bubble-footer">
        {duration && <span className="chat-bubble-duration">{duration}</span>}
        {tokens && <span className="chat-bubble-tokens">{tokens}</span>}
        {attempt && <span className="chat-bubble-attempt">{attempt}</span>}
        <SpeakButton speaking={speaking} onClick={() => onToggleReadAloud(mark, content, actor?.name)} />
      </div>
    </div>
  );
}

// Each refresh brings a whole new state, so entries are compared by what they
// show: a long transcript then re-renders only the entries that changed.
export function sameEntry(a: PoolEntry, b: PoolEntry): boolean {
  return (
    a === b ||
    (a.id === b.id &&
      a.type === b.type &&
      a.actorId === b.actorId &&
      a.content === b.content &&
      a.timestamp === b.timestamp &&
      entryCertificate(a) === entryCertificate(b) &&
      a.durationMs === b.durationMs &&
      a.tokenCount?.total === b.tokenCount?.total &&
      a.retryIndex === b.retryIndex)
  );
}

// A status change makes new actor objects; only what the entry shows of its actor counts.
const sameActor = (a: Actor | undefined, b: Actor | undefined): boolean =>
  a === b || (!!a && !!b && a.name === b.name && a.role === b.role && a.color === b.color);

export const ChatEntry = memo(
  ChatEntryView,
  (prev, next) =>
    sameActor(prev.actor, next.actor) &&
    prev.speaking === next.speaking &&
    prev.mark === next.mark &&
    prev.onToggleReadAloud === next.onToggleReadAloud &&
    sameEntry(prev.entry, next.entry),
);
