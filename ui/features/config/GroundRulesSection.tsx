import { AddRow } from "./AddRow";
import { EditableTextList } from "./sortable";
import { rulesInEffect } from "./working";

const PROCEDURAL = [
  "Each participant will be called in seat order.",
  "All contributions are evaluated before entering the pool.",
  "Stay on objective. Acknowledge uncertainty. Cite context.",
  "All factual claims must be grounded.",
  "The moderator serves as session arbiter.",
];
const ROBERTS_IN_EFFECT = "Roberts Rules of Order are in effect.";
const SYSTEM_RULES = [
  "1. Verification integrity — no fabricated references; label unverified.",
  "2. Honesty — if you do not know, say so. No fabrication.",
  "3. Objective focus — address the objective directly every turn.",
  "4. Confidence integrity — do not inflate consensus scores.",
  "5. Responsiveness — must address challenges and questions substantively.",
  "6. Forward motion — no restating same position 3+ times without new evidence.",
];
const PROTOCOL = [
  "Value frame — depth on uncovered criteria beats breadth on covered ones.",
  "[TASK STATUS] block required: Delivered / Remaining / Priority.",
  "CBRP monitoring — completion bias detected and flagged to moderator.",
];

interface RuleGroupProps {
  title: string;
  color: string;
  rules: string[];
  /** The texts carry their own numbers. */
  numbered?: boolean;
}

function RuleGroup({ title, color, rules, numbered }: RuleGroupProps) {
  return (
    <div className="ground-rules-group">
      <div className="ground-rules-group-title" style={{ color }}>
        {title}
      </div>
      <ul className={numbered ? "ground-rules-numbered" : undefined}>
        {rules.map((rule) => (
          <li key={rule}>{rule}</li>
        ))}
      </ul>
    </div>
  );
}

interface GroundRulesSectionProps {
  robertsRulesEnabled: boolean;
  rules: string[];
  onRulesChange: (rules: string[]) => void;
}

export function GroundRulesSection({ robertsRulesEnabled, rules, onRulesChange }: GroundRulesSectionProps) {
  const procedural = robertsRulesEnabled ? [...PROCEDURAL, ROBERTS_IN_EFFECT] : PROCEDURAL;
  return (
    <fieldset>
      <legend className="legend-highlight">Ground Rules</legend>
      <p className="config-hint">
        Your session is governed by procedural rules, system ground rules, and a contribution protocol. Add custom rules
        below — these are included alongside the system rules.
      </p>
      <details className="ground-rules-static">
        <summary>Active governance rules ({rulesInEffect(robertsRulesEnabled, rules.length)} rules in effect)</summary>
        <RuleGroup title="Procedural (opening directive):" color="#00C896" rules={procedural} />
        <RuleGroup title="System ground rules (non-negotiable):" color="#F5A623" rules={SYSTEM_RULES} numbered />
        <RuleGroup title="Contribution protocol (every turn):" color="#4299E1" rules={PROTOCOL} />
      </details>
      {rules.length > 0 && (
        <div className="ground-rules-custom">
          <div className="ground-rules-label">Custom:</div>
          <EditableTextList
            prefix="rule"
            items={rules}
            promptText="Edit rule:"
            onChange={onRulesChange}
            className="ground-rules-list"
          />
        </div>
      )}
      <AddRow
        placeholder="Add a custom ground rule..."
        buttonLabel="+ Add"
        onAdd={(text) => onRulesChange([...rules, text])}
      />
    </fieldset>
  );
}
