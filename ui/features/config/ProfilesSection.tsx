import { useRef, useState } from "react";
import { isSystemTemplate, profileName, searchProfiles } from "./profiles";
import { text } from "./role-templates";
import type { ProfilesState } from "./useProfiles";
import { useOutsidePress } from "./useOutsidePress";

export function ProfilesSection({ state }: { state: ProfilesState }) {
  const { profiles, selectedId, selected, saving, error, notice } = state;
  const [search, setSearch] = useState("");
  const [open, setOpen] = useState(false);
  const container = useRef<HTMLDivElement>(null);
  useOutsidePress(container, () => setOpen(false));
  const matches = open ? searchProfiles(profiles, search) : [];
  const canChange = selectedId !== "" && !isSystemTemplate(selected);

  return (
    <fieldset>
      <legend>Session Profiles</legend>
      <div className="profile-row">
        <div className="profile-search-container" ref={container}>
          <input
            type="text"
            className="role-search-input role-search-full"
            aria-label="Search profiles"
            placeholder={profiles.length === 0 ? "No saved profiles" : `Search ${profiles.length} profiles...`}
            disabled={profiles.length === 0}
            value={search}
            onChange={(e) => {
              setSearch(e.target.value);
              setOpen(true);
            }}
            onFocus={() => {
              setSearch("");
              setOpen(true);
            }}
          />
          {open && matches.length > 0 && (
            <div className="role-template-dropdown" role="listbox" aria-label="Profiles">
              {matches.map((p, i) => {
                const id = typeof p.id === "string" ? p.id : "";
                return (
                  <div
                    key={`${id}-${i}`}
                    role="option"
                    aria-selected={id !== "" && id === selectedId}
                    className={
                      id !== "" && id === selectedId
                        ? "role-template-option profile-option-active"
                        : "role-template-option"
                    }
                    onClick={() => {
                      void state.loadProfile(id);
                      setSearch(profileName(p));
                      setOpen(false);
                    }}
                  >
                    <span className="role-template-name">{profileName(p) || "Untitled"}</span>
                    {text(p.description) !== "" && <span className="role-template-desc"> — {text(p.description)}</span>}
                  </div>
                );
              })}
            </div>
          )}
          {open && search.trim() !== "" && matches.length === 0 && (
            <div className="role-template-dropdown">
              <div className="role-template-option role-template-empty">No matching profiles</div>
            </div>
          )}
        </div>
        <button
          type="button"
          title="Save current config as a profile"
          disabled={saving}
          onClick={() => void state.saveAsProfile()}
        >
          {saving ? "Saving..." : "Save as Profile"}
        </button>
        {canChange && (
          <>
            <button
              type="button"
              title="Save current config back to this profile"
              disabled={saving}
              onClick={() => void state.updateProfile()}
            >
              {saving ? "Saving..." : "Update"}
            </button>
            <button type="button" className="btn-danger-small" onClick={() => void state.deleteProfile()}>
              Delete
            </button>
          </>
        )}
      </div>
      {error !== null && (
        <div className="profile-error" role="alert">
          {error}
        </div>
      )}
      {notice !== null && <div className="profile-notice">Loaded: {notice}</div>}
    </fieldset>
  );
}
