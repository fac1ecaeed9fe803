import { useEffect, useRef, useState } from "react";
import { ask } from "./ask";
import {
  type SessionProfile,
  isSystemTemplate,
  profileBody,
  profileCrud,
  profileName,
  profilePatch,
  readProfile,
  readProfileList,
} from "./profiles";
import type { WorkingValues } from "./working";

const NOTICE_MS = 3000;

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));
const displayName = (profile: SessionProfile | undefined) => (profile && profileName(profile)) || "Untitled";

/** The Session Profiles section's state and actions; it lives as long as the dialog. */
export function useProfiles(
  authToken: string | null,
  working: WorkingValues,
  applyPatch: (patch: Partial<WorkingValues>) => void,
) {
  const [profiles, setProfiles] = useState<SessionProfile[]>([]);
  const [selectedId, setSelectedId] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  useEffect(() => {
    if (!authToken) return;
    let live = true;
    profileCrud(authToken, "list").then(
      (answer) => {
        const list = readProfileList(answer);
        if (live && list) setProfiles(list);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [authToken]);

  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  // Each notice clears its line after 3 s, whatever the line then shows.
  const showNotice = (text: string) => {
    setNotice(text);
    timers.current.push(setTimeout(() => setNotice(null), NOTICE_MS));
  };

  const selected = profiles.find((p) => p.id === selectedId);

  const loadProfile = async (id: string) => {
    if (id === "") return;
    setError(null);
    try {
      const profile = readProfile(await profileCrud(authToken, "get", { profile_id: id }));
      if (!profile) return;
      applyPatch(profilePatch(profile, Date.now()));
      setSelectedId(id);
      showNotice(displayName(profile));
    } catch (e) {
      setError(message(e));
    }
  };

  const saveAsProfile = async () => {
    const name = window.prompt("Profile name:", "");
    if (name === null || name.trim() === "") return;
    setSaving(true);
    setError(null);
    try {
      const stored = readProfile(
        await profileCrud(authToken, "create", { profile: profileBody(name.trim(), working) }),
      );
      if (stored) {
        setProfiles((list) => [stored, ...list]);
        if (typeof stored.id === "string") setSelectedId(stored.id);
      }
    } catch (e) {
      setError(message(e));
    } finally {
      setSaving(false);
    }
  };

  const updateProfile = async () => {
    if (selectedId === "" || isSystemTemplate(selected)) return;
    const id = selectedId;
    const name = displayName(selected);
    setSaving(true);
    setError(null);
    try {
      const stored = readProfile(
        await profileCrud(authToken, "update", { profile_id: id, profile: profileBody(name, working) }),
      );
      if (stored) {
        setProfiles((list) => list.map((p) => (p.id === id ? { ...p, ...stored } : p)));
        showNotice(`${name} (updated)`);
      }
    } catch (e) {
      setError(message(e));
    } finally {
      setSaving(false);
    }
  };

  // Nothing is deleted unless the user said yes in the native box.
  const deleteProfile = async () => {
    if (selectedId === "") return;
    const id = selectedId;
    if (!(await ask("Delete this saved profile?"))) return;
    try {
      await profileCrud(authToken, "delete", { profile_id: id });
      setProfiles((list) => list.filter((p) => p.id !== id));
      setSelectedId((current) => (current === id ? "" : current));
    } catch (e) {
      setError(message(e));
    }
  };

  return {
    profiles,
    selectedId,
    selected,
    saving,
    error,
    notice,
    loadProfile,
    saveAsProfile,
    updateProfile,
    deleteProfile,
  };
}

export type ProfilesState = ReturnType<typeof useProfiles>;
