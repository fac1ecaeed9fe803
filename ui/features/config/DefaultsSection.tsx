import { useId, useState } from "react";
import type { InquiryMode } from "../../lib/session-config";
import { FIELD_HELP } from "./help-texts";
import { HelpButton } from "./HelpOverlays";
import { type WorkingValues, clampRetries, numberFromField } from "./working";

type Defaults = Pick<
  WorkingValues,
  | "turnDelayMs"
  | "maxInjectionRetries"
  | "minRoundsBeforeConsensus"
  | "maxRounds"
  | "convergenceRatioThreshold"
  | "conflictCeilingRatio"
  | "requireHumanTermination"
  | "robertsRulesEnabled"
  | "inquiryMode"
  | "maxInquiriesPerTurn"
>;

interface DefaultsSectionProps {
  values: Defaults;
  onChange: (patch: Partial<WorkingValues>) => void;
  onHelp: () => void;
}

interface NumberFieldProps {
  label: string;
  help: string;
  value: number;
  bounds?: { min: number; max: number; step: number };
  /** Brings what the text reads as into the field's range; shown at once when it changes the number. */
  clamp?: (value: number) => number;
  onChange: (value: number) => void;
}

// The field shows the text as typed ("", "-", "0." on the way to a number)
// and stores the number that the text reads as; only a stored value that
// changes from elsewhere (a loaded profile) replaces the text. The web view
// checks the bounds and the step when the form submits.
function NumberField({ label, help, value, bounds, clamp, onChange }: NumberFieldProps) {
  const helpId = useId();
  const [field, setField] = useState({ text: String(value), value });
  if (field.value !== value) setField({ text: String(value), value });
  const type = (text: string) => {
    const read = numberFromField(text);
    const stored = clamp ? clamp(read) : read;
    setField({ text: stored === read || text.trim() === "" ? text : String(stored), value: stored });
    onChange(stored);
  };
  return (
    <div className="config-field">
      <label>
        {label}
        <input
          type="number"
          value={field.text}
          {...bounds}
          aria-describedby={helpId}
          onChange={(e) => type(e.target.value)}
        />
      </label>
      <span id={helpId} className="config-field-help">
        {help}
      </span>
    </div>
  );
}

interface CheckboxFieldProps {
  label: string;
  help: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}

function CheckboxField({ label, help, checked, onChange }: CheckboxFieldProps) {
  const helpId = useId();
  return (
    <div className="config-field">
      <label className="config-checkbox-label">
        <input
          type="checkbox"
          checked={checked}
          aria-describedby={helpId}
          onChange={(e) => onChange(e.target.checked)}
        />
        {label}
      </label>
      <span id={helpId} className="config-field-help">
        {help}
      </span>
    </div>
  );
}

const INQUIRY_OPTIONS: readonly [InquiryMode, string][] = [
  ["none", "None — strict serial turns"],
  ["optional", "Optional — actors may ask/offer clarification"],
  ["mandatory", "Mandatory — actors must engage before contributing"],
];

export function DefaultsSection({ values, onChange, onHelp }: DefaultsSectionProps) {
  return (
    <fieldset className="config-defaults">
      <legend>
        Session defaults <HelpButton title="Field descriptions" onClick={onHelp} />
      </legend>
      <NumberField
        label="Turn delay (ms)"
        help={FIELD_HELP.turnDelay}
        value={values.turnDelayMs}
        onChange={(v) => onChange({ turnDelayMs: v })}
      />
      <NumberField
        label="Max injection retries"
        help={FIELD_HELP.retries}
        value={values.maxInjectionRetries}
        bounds={{ min: 1, max: 3, step: 1 }}
        clamp={clampRetries}
        onChange={(v) => onChange({ maxInjectionRetries: v })}
      />
      <NumberField
        label="Min rounds before consensus"
        help={FIELD_HELP.minRounds}
        value={values.minRoundsBeforeConsensus}
        bounds={{ min: 1, max: 15, step: 1 }}
        onChange={(v) => onChange({ minRoundsBeforeConsensus: v })}
      />
      <NumberField
        label="Max rounds"
        help={FIELD_HELP.maxRounds}
        value={values.maxRounds}
        bounds={{ min: 1, max: 15, step: 1 }}
        onChange={(v) => onChange({ maxRounds: v })}
      />
      <NumberField
        label="Consensus sensitivity"
        help={FIELD_HELP.consensus}
        value={values.convergenceRatioThreshold}
        bounds={{ min: 0.3, max: 0.95, step: 0.05 }}
        onChange={(v) => onChange({ convergenceRatioThreshold: v })}
      />
      <NumberField
        label="Conflict ceiling"
        help={FIELD_HELP.conflict}
        value={values.conflictCeilingRatio}
        bounds={{ min: 0.1, max: 0.8, step: 0.05 }}
        onChange={(v) => onChange({ conflictCeilingRatio: v })}
      />
      <CheckboxField
        label="Require human termination"
        help={FIELD_HELP.humanTermination}
        checked={values.requireHumanTermination}
        onChange={(v) => onChange({ requireHumanTermination: v })}
      />
      <CheckboxField
        label="Roberts Rules enabled"
        help={FIELD_HELP.roberts}
        checked={values.robertsRulesEnabled}
        onChange={(v) => onChange({ robertsRulesEnabled: v })}
      />
      <div className="config-field">
        <label>
          Inquiry for Clarity
          <select value={values.inquiryMode} onChange={(e) => onChange({ inquiryMode: e.target.value as InquiryMode })}>
            {INQUIRY_OPTIONS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <span className="config-field-help">{FIELD_HELP.inquiry}</span>
      </div>
      {values.inquiryMode !== "none" && (
        <NumberField
          label="Max inquiries per turn"
          help={FIELD_HELP.maxInquiries}
          value={values.maxInquiriesPerTurn}
          bounds={{ min: 1, max: 5, step: 1 }}
          onChange={(v) => onChange({ maxInquiriesPerTurn: v })}
        />
      )}
    </fieldset>
  );
}
