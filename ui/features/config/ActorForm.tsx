import { useId, useState } from "react";
import { ask } from "./ask";
import {
  ACTOR_PROVIDERS,
  ACTOR_ROLES,
  ACTOR_STATUSES,
  type ActorDraft,
  CUSTOM_MODEL,
  PROVIDER_LABELS,
  providerModels,
} from "../../lib/session-config";
import { safeColor } from "../../lib/color";
import { changeProvider, promptLength, saveBlocked } from "./actors";
import { type RoleTemplate, templateFields } from "./role-templates";
import { RoleTemplateSearch } from "./RoleTemplateSearch";

export interface ActorFormProps {
  actor: ActorDraft;
  defaultColor: string;
  usedColors: readonly string[];
  roleTemplates: readonly RoleTemplate[];
  existingModeratorName: string | null;
  onChange: (fields: ActorDraft) => void;
  onSave: () => void;
  onCancel: () => void;
}

// The dialog gives each draft a fresh editor (by key), so this state starts anew with every draft.
export function ActorForm(props: ActorFormProps) {
  const { actor, defaultColor, usedColors, roleTemplates, existingModeratorName, onChange, onSave, onCancel } = props;
  const provider = actor.provider ?? "claude";
  const models = providerModels(provider);
  const model = actor.model ?? "";
  const [customModelMode, setCustomModelMode] = useState(() => model !== "" && !models.includes(model));
  const human = provider === "human";
  const color = typeof actor.color === "string" ? actor.color : defaultColor;
  const length = promptLength(actor.systemPrompt);
  const blocked = saveBlocked(actor);
  const promptId = useId();

  const selectProvider = (next: string) => {
    setCustomModelMode(false);
    onChange(changeProvider(actor, next));
  };
  const selectModel = (value: string) => {
    if (value === CUSTOM_MODEL) {
      setCustomModelMode(true);
      onChange({ model: "" });
    } else {
      setCustomModelMode(false);
      onChange({ model: value });
    }
  };
  const selectRole = async (role: string) => {
    if (role === "moderator" && existingModeratorName !== null) {
      const yes = await ask(
        `"${existingModeratorName}" is currently the moderator. Assigning this actor as moderator will demote "${existingModeratorName}" to deliberator. Continue?`,
      );
      if (!yes) return;
    }
    onChange({ role });
  };

  const listMode = models.length > 0 && !customModelMode;
  return (
    <div className="actor-form">
      <div className="actor-form-row">
        <label>
          Name
          <input
            type="text"
            value={actor.name ?? ""}
            placeholder={human ? "e.g. Jorvin, Panel Lead" : "e.g. Claude, GPT-4o"}
            onChange={(e) => onChange({ name: e.target.value })}
          />
        </label>
      </div>
      <div className={human ? "actor-form-row" : "actor-form-row actor-form-row-2col"}>
        <label>
          Provider
          <select value={provider} onChange={(e) => selectProvider(e.target.value)}>
            {ACTOR_PROVIDERS.map((p) => (
              <option key={p} value={p}>
                {PROVIDER_LABELS[p]}
              </option>
            ))}
          </select>
        </label>
        {!human && (
          <div>
            <label>
              Model
              {listMode ? (
                <select
                  value={models.includes(model) ? model : CUSTOM_MODEL}
                  onChange={(e) => selectModel(e.target.value)}
                >
                  {models.map((m) => (
                    <option key={m} value={m}>
                      {m}
                    </option>
                  ))}
                  <option value={CUSTOM_MODEL}>Custom...</option>
                </select>
              ) : (
                <input
                  type="text"
                  value={model}
                  placeholder={provider === "custom" ? "Enter model identifier" : "Type model name"}
                  onChange={(e) => onChange({ model: e.target.value })}
                />
              )}
            </label>
            {customModelMode && models.length > 0 && (
              <button
                type="button"
                className="config-field-link"
                onClick={() => {
                  setCustomModelMode(false);
                  onChange({ model: models[0] });
                }}
              >
                Back to list
              </button>
            )}
          </div>
        )}
      </div>
      {!human && (
        <div className="actor-form-row">
          <label>
            API Key (optional — leave blank to use app config)
            <input
              type="password"
              value={actor.apiKey ?? ""}
              placeholder="Per-actor override"
              autoComplete="off"
              spellCheck={false}
              autoCapitalize="off"
              autoCorrect="off"
              onChange={(e) => onChange({ apiKey: e.target.value === "" ? undefined : e.target.value })}
            />
          </label>
        </div>
      )}
      <div className="actor-form-row actor-form-row-2col">
        <div>
          <label>
            Role
            <select value={actor.role ?? "deliberator"} onChange={(e) => void selectRole(e.target.value)}>
              {ACTOR_ROLES.map((r) => (
                <option key={r} value={r}>
                  {r}
                </option>
              ))}
            </select>
          </label>
          {actor.role === "moderator" && existingModeratorName !== null && (
            <div className="actor-form-moderator-warning">Will demote {existingModeratorName} to deliberator</div>
          )}
        </div>
        <label title="Default state when they join the session">
          Starting Status
          <select value={actor.status ?? "active"} onChange={(e) => onChange({ status: e.target.value })}>
            {ACTOR_STATUSES.map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div className="actor-form-row actor-form-row-2col">
        <div>
          <span className="actor-form-label">Color</span>
          <div className="actor-form-color-group">
            <input
              type="color"
              className="actor-form-color"
              aria-label="Color"
              value={safeColor(color, "#000000").toLowerCase()}
              onChange={(e) => onChange({ color: e.target.value })}
            />
            <input
              type="text"
              className="actor-form-color-hex"
              aria-label="Color hex"
              value={color}
              spellCheck={false}
              onChange={(e) => onChange({ color: e.target.value })}
            />
          </div>
          {usedColors.includes(color.toLowerCase()) && (
            <div className="actor-form-color-warning">Color already assigned to another actor</div>
          )}
        </div>
        <div />
      </div>
      <div className="actor-form-checkboxes">
        <label>
          <input
            type="checkbox"
            checked={actor.isVotingMember !== false}
            onChange={(e) => onChange({ isVotingMember: e.target.checked })}
          />
          Voting member
        </label>
        <label>
          <input
            type="checkbox"
            checked={actor.canRaisePointOfInformation === true}
            onChange={(e) => onChange({ canRaisePointOfInformation: e.target.checked })}
          />
          Can raise Point of Information
        </label>
      </div>
      <div className="actor-form-row">
        <label htmlFor={promptId}>System Prompt (optional)</label>
        <RoleTemplateSearch templates={roleTemplates} onApply={(t) => onChange(templateFields(t))} />
        <textarea
          id={promptId}
          rows={4}
          value={actor.systemPrompt ?? ""}
          placeholder="Role-specific system prompt — use the search box above to browse role templates"
          onChange={(e) => onChange({ systemPrompt: e.target.value === "" ? undefined : e.target.value })}
        />
        {!human && (
          <div className="actor-form-prompt-length" style={{ color: length.color }}>
            {length.text}
            {length.tooShort && (
              <span className="actor-form-prompt-hint">
                Include: domain expertise, decision frameworks, what this actor pushes back on
              </span>
            )}
          </div>
        )}
      </div>
      <div className="actor-form-actions">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="actor-form-save"
          disabled={blocked}
          title={blocked ? `System prompt too short (${length.n}/200 chars)` : undefined}
          onClick={onSave}
        >
          Save actor
        </button>
      </div>
    </div>
  );
}
