import { useState } from "react";
import { ask } from "./ask";
import { type Actor, type ActorDraft, newActor } from "../../lib/session-config";
import { mergeDraft, placeActor } from "./actors";

interface EditorState {
  draft: ActorDraft | null;
  editingId: string | null;
  /** Counts the drafts handed to the editor, so each starts a fresh editor. */
  serial: number;
}

type SetActors = (update: (actors: Actor[]) => Actor[]) => void;

export function useActorEditor(setActors: SetActors) {
  const [editor, setEditor] = useState<EditorState>({ draft: null, editingId: null, serial: 0 });
  const close = () => setEditor((e) => ({ ...e, draft: null, editingId: null }));

  return {
    draft: editor.draft,
    editingId: editor.editingId,
    serial: editor.serial,
    addActor: () => setEditor((e) => ({ draft: newActor(), editingId: null, serial: e.serial + 1 })),
    editActor: (actor: Actor) => setEditor((e) => ({ draft: { ...actor }, editingId: actor.id, serial: e.serial + 1 })),
    changeDraft: (fields: ActorDraft) => setEditor((e) => (e.draft ? { ...e, draft: mergeDraft(e.draft, fields) } : e)),
    saveActor: () => {
      const { draft, editingId } = editor;
      if (!draft) return;
      setActors((actors) => placeActor(actors, draft, editingId, Date.now()));
      close();
    },
    cancelActorEdit: close,
    // Nothing leaves the list unless the user said yes in the native box.
    removeActor: async (actor: Actor) => {
      const yes = await ask(`Remove "${actor.name}" from this session?`);
      if (!yes) return;
      setActors((actors) => actors.filter((a) => a.id !== actor.id));
      setEditor((e) => (e.draft && e.editingId === actor.id ? { ...e, draft: null, editingId: null } : e));
    },
  };
}
