import type { Actor } from "../../lib/session-config";
import { ActorCard } from "./ActorCard";
import { ActorForm, type ActorFormProps } from "./ActorForm";
import { HelpButton } from "./HelpOverlays";
import { SortableList, moveById } from "./sortable";

interface ActorsSectionProps {
  actors: Actor[];
  onActorsChange: (actors: Actor[]) => void;
  /** The editor's inputs while a draft is open, with the key that gives each draft a fresh editor. */
  editor: { key: string; props: ActorFormProps } | null;
  onAdd: () => void;
  onEdit: (actor: Actor) => void;
  onRemove: (actor: Actor) => void;
  onHelp: () => void;
}

export function ActorsSection({ actors, onActorsChange, editor, onAdd, onEdit, onRemove, onHelp }: ActorsSectionProps) {
  const ids = actors.map((a) => a.id);
  return (
    <fieldset>
      <legend>
        Actors (drag to set seat order) <HelpButton title="Actor setup guide" onClick={onHelp} />
      </legend>
      <SortableList ids={ids} onMove={(active, over) => onActorsChange(moveById(actors, ids, active, over))}>
        <ul className="config-actors-list" aria-label="Actors">
          {actors.map((actor) => (
            <ActorCard key={actor.id} actor={actor} onEdit={onEdit} onRemove={onRemove} />
          ))}
        </ul>
      </SortableList>
      {editor ? (
        <div className="config-actor-form-wrap">
          <ActorForm key={editor.key} {...editor.props} />
        </div>
      ) : (
        <button type="button" className="config-actor-add" onClick={onAdd}>
          + Add actor
        </button>
      )}
    </fieldset>
  );
}
