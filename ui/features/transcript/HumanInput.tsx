import type { KeyboardEvent } from "react";
import { safeColor } from "../../lib/color";
import type { Actor } from "../../lib/session-config";

export const moderatorCommandMenu = [
  { label: "Status Report", command: "/MODERATOR status", hint: "Current consensus & session state" },
  { label: "Focus Actors", command: "/MODERATOR focus", hint: "Redirect actors to objective" },
  { label: "Wrap Up", command: "/MODERATOR wrap", hint: "Request final positions" },
  { label: "Silence VESK", command: "/MODERATOR SILENCEVESK", hint: "Disable content gate" },
  { label: "Restore VESK", command: "/MODERATOR RESTOREVESK", hint: "Re-enable content gate" },
] as const;

export interface HumanInputProps {
  participant: Actor;
  text: string;
  menuOpen: boolean;
  onTextChange: (text: string) => void;
  onToggleMenu: () => void;
  onPickCommand: (command: string) => void;
  onSubmit: () => void;
}

export function HumanInput({
  participant,
  text,
  menuOpen,
  onTextChange,
  onToggleMenu,
  onPickCommand,
  onSubmit,
}: HumanInputProps) {
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      onSubmit();
    }
  };

  return (
    <div className="human-input-area">
      <div className="human-input-label">
        <span className="human-input-swatch" style={{ background: safeColor(participant.color) }} />
        <span>{participant.name}</span>
      </div>
      <textarea
        className="human-input-textarea"
        rows={2}
        placeholder="Type your contribution..."
        aria-label={`Contribution of ${participant.name}`}
        value={text}
        onChange={(e) => onTextChange(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="human-input-actions">
        <span className="human-input-hint">Ctrl+Enter to submit · /MODERATOR for commands</span>
        <div className="moderator-cmd-anchor">
          {menuOpen && (
            <div className="moderator-cmd-menu" role="menu">
              {moderatorCommandMenu.map((item) => (
                <button
                  key={item.command}
                  type="button"
                  role="menuitem"
                  className="moderator-cmd-item"
                  title={item.hint}
                  onClick={() => onPickCommand(item.command)}
                >
                  <span className="moderator-cmd-label">{item.label}</span>
                  <span className="moderator-cmd-hint">{item.hint}</span>
                </button>
              ))}
            </div>
          )}
          <button
            type="button"
            className="moderator-cmd-btn"
            title="Moderator commands"
            aria-expanded={menuOpen}
            onClick={onToggleMenu}
          >
            /
          </button>
        </div>
        <button type="button" className="human-input-submit" disabled={text.trim() === ""} onClick={onSubmit}>
          Submit
        </button>
      </div>
    </div>
  );
}
