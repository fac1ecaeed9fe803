import { type FormEvent, useEffect, useRef, useState } from "react";
import "./config.css";
import { saveSessionConfig, setApiKeys } from "../../lib/bridge";
import {
  type Actor,
  type SessionConfig,
  checkSessionConfig,
  makeSessionConfig,
  withoutActorKeys,
} from "../../lib/session-config";
import { draftDefaultColor, existingModeratorName, usedColors } from "./actors";
import { ActorsSection } from "./ActorsSection";
import { ApiKeysSection } from "./ApiKeysSection";
import { keysToSend } from "./api-keys";
import { DefaultsSection } from "./DefaultsSection";
import { GroundRulesSection } from "./GroundRulesSection";
import { ActorHelpOverlay, DefaultsHelpOverlay } from "./HelpOverlays";
import { ObjectiveSection } from "./ObjectiveSection";
import { ProfilesSection } from "./ProfilesSection";
import { type RoleTemplate, fetchRoleTemplates } from "./role-templates";
import { useActorEditor } from "./useActorEditor";
import { useApiKeys } from "./useApiKeys";
import { useModalFocus } from "./useModalFocus";
import { useProfiles } from "./useProfiles";
import { type WorkingValues, buildSessionConfig, initialWorking, reapplyInitialConfig } from "./working";

export interface ConfigModalProps {
  initialConfig: SessionConfig | null;
  authToken: string | null;
  onClose: () => void;
  onSave: (config: SessionConfig) => void;
}

function startingValues(initialConfig: SessionConfig | null): WorkingValues {
  const working = initialWorking(makeSessionConfig(initialConfig));
  return initialConfig ? reapplyInitialConfig(working, initialConfig) : working;
}

export function ConfigModal({ initialConfig, authToken, onClose, onSave }: ConfigModalProps) {
  const [working, setWorking] = useState(() => startingValues(initialConfig));
  const [appliedConfig, setAppliedConfig] = useState(initialConfig);
  if (appliedConfig !== initialConfig) {
    setAppliedConfig(initialConfig);
    if (initialConfig) setWorking((w) => reapplyInitialConfig(w, initialConfig));
  }
  const update = (patch: Partial<WorkingValues>) => setWorking((w) => ({ ...w, ...patch }));
  const setActors = (change: (actors: Actor[]) => Actor[]) => setWorking((w) => ({ ...w, actors: change(w.actors) }));

  const [roleTemplates, setRoleTemplates] = useState<RoleTemplate[]>([]);
  // A fresh object per failed check, so a repeated message scrolls into view again.
  const [validation, setValidation] = useState<{ message: string } | null>(null);
  const validationLine = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    if (validation) validationLine.current?.scrollIntoView?.({ block: "nearest" });
  }, [validation]);
  const dialog = useRef<HTMLDivElement>(null);
  useModalFocus(dialog);
  const [help, setHelp] = useState<"actors" | "defaults" | null>(null);
  const editor = useActorEditor(setActors);
  const keys = useApiKeys();
  const profiles = useProfiles(authToken, working, update);

  useEffect(() => {
    let live = true;
    void fetchRoleTemplates().then((templates) => {
      if (live) setRoleTemplates(templates);
    });
    return () => {
      live = false;
    };
  }, []);

  const validateAndSave = (e: FormEvent) => {
    e.preventDefault();
    setValidation(null);
    const failure = checkSessionConfig(working.statement, working.criteria, working.actors);
    if (failure) {
      setValidation({ message: failure });
      return;
    }
    const config = buildSessionConfig(makeSessionConfig(initialConfig), working, Date.now());
    const typed = keysToSend(keys.typedKeys);
    if (typed) setApiKeys(typed).catch((error) => console.error("Failed to set API keys:", error));
    saveSessionConfig(withoutActorKeys(config)).catch((error) =>
      console.error("Failed to save session config:", error),
    );
    onSave(config);
  };

  const draft = editor.draft;
  const editing = editor.editingId;
  return (
    <div
      className="config-modal-overlay"
      role="dialog"
      aria-modal="true"
      aria-labelledby="config-modal-title"
      ref={dialog}
      tabIndex={-1}
    >
      <div className="config-modal">
        <div className="config-modal-header">
          <h2 id="config-modal-title">Session configuration</h2>
          <button type="button" className="config-modal-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <form className="config-form" onSubmit={validateAndSave}>
          {authToken && <ProfilesSection state={profiles} />}
          <ApiKeysSection keys={keys} />
          <ObjectiveSection
            statement={working.statement}
            criteria={working.criteria}
            onStatementChange={(statement) => update({ statement })}
            onCriteriaChange={(criteria) => update({ criteria })}
          />
          <ActorsSection
            actors={working.actors}
            onActorsChange={(actors) => update({ actors })}
            editor={
              draft && {
                key: String(editor.serial),
                props: {
                  actor: draft,
                  defaultColor: draftDefaultColor(draft),
                  usedColors: usedColors(working.actors, editing),
                  roleTemplates,
                  existingModeratorName: existingModeratorName(working.actors, editing),
                  onChange: editor.changeDraft,
                  onSave: editor.saveActor,
                  onCancel: editor.cancelActorEdit,
                },
              }
            }
            onAdd={editor.addActor}
            onEdit={editor.editActor}
            onRemove={(actor) => void editor.removeActor(actor)}
            onHelp={() => setHelp("actors")}
          />
          <DefaultsSection values={working} onChange={update} onHelp={() => setHelp("defaults")} />
          <GroundRulesSection
            robertsRulesEnabled={working.robertsRulesEnabled}
            rules={working.customGroundRules}
            onRulesChange={(customGroundRules) => update({ customGroundRules })}
          />
          {validation !== null && (
            <p className="config-validation" role="alert" ref={validationLine}>
              {validation.message}
            </p>
          )}
          <div className="config-modal-actions">
            <button type="button" onClick={onClose}>
              Cancel
            </button>
            <button type="submit" className="config-submit">
              Use this configuration
            </button>
          </div>
        </form>
      </div>
      {help === "actors" && <ActorHelpOverlay onClose={() => setHelp(null)} />}
      {help === "defaults" && <DefaultsHelpOverlay onClose={() => setHelp(null)} />}
    </div>
  );
}
