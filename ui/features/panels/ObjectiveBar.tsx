import { useState } from "react";
import { CHAT_THEMES, type ChatTheme } from "../../lib/chat-theme";
import type { GateDisplay } from "../../lib/records";
import type { Objective } from "../../lib/session-config";
import { gatePills } from "./gate";
import "./ObjectiveBar.css";
import "./select.css";

export interface ObjectiveBarProps {
  gate: GateDisplay | null;
  objective?: Objective;
  chatTheme: ChatTheme;
  onThemeChange: (theme: ChatTheme) => void;
}

const isTheme = (value: string): value is ChatTheme => CHAT_THEMES.some((t) => t.value === value);

export function ObjectiveBar({ gate, objective, chatTheme, onThemeChange }: ObjectiveBarProps) {
  const [expanded, setExpanded] = useState(false);
  const statement = typeof objective?.statement === "string" ? objective.statement : undefined;
  const criteria = Array.isArray(objective?.successCriteria) ? objective.successCriteria : [];

  return (
    <div className="objective-bar">
      <div className="objective-bar-row">
        <button
          type="button"
          className="objective-statement"
          title="Click to expand/collapse"
          aria-expanded={expanded}
          onClick={() => setExpanded((e) => !e)}
        >
          <span className="objective-chevron">{expanded ? "▼" : "▶"}</span>
          <span className="objective-label">Objective:</span>{" "}
          <span className="objective-text">{statement ?? "No objective set"}</span>
        </button>
        {gate && (
          <div className="termination-gate">
            {gatePills(gate).map((pill, i) => (
              <span
                key={i}
                className={pill.state ? `gate-pill ${pill.state}` : "gate-pill"}
                title={pill.title}
                style={pill.state ? undefined : { background: pill.background, color: "#fff" }}
              >
                {pill.text}
              </span>
            ))}
          </div>
        )}
        <div className="theme-selector">
          <select
            title="Chat area theme"
            aria-label="Chat area theme"
            value={chatTheme}
            onChange={(e) => {
              if (isTheme(e.target.value)) onThemeChange(e.target.value);
            }}
          >
            {CHAT_THEMES.map((t) => (
              <option key={t.value} value={t.value}>
                {t.label}
              </option>
            ))}
          </select>
        </div>
      </div>
      {expanded && objective && (
        <div className="objective-expanded">
          <div className="objective-full-text">{statement}</div>
          {criteria.length > 0 && (
            <div className="objective-criteria">
              <div className="objective-criteria-label">Success Criteria:</div>
              <ol className="objective-criteria-list">
                {criteria.map((criterion, i) => (
                  <li key={i}>{typeof criterion === "string" ? criterion : ""}</li>
                ))}
              </ol>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
