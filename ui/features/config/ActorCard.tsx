import type { Actor } from "../../lib/session-config";
import { safeColor } from "../../lib/color";
import { useSortableRow } from "./sortable";

interface ActorCardProps {
  actor: Actor;
  onEdit: (actor: Actor) => void;
  onRemove: (actor: Actor) => void;
}

export function ActorCard({ actor, onEdit, onRemove }: ActorCardProps) {
  const { setNodeRef, style, grip } = useSortableRow(actor.id);
  const name = actor.name || "Unnamed";
  return (
    <li ref={setNodeRef} style={style} className="config-actor-card">
      {grip}
      <div
        className="config-actor-card-main"
        role="button"
        tabIndex={0}
        onClick={() => onEdit(actor)}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            onEdit(actor);
          }
        }}
      >
        <span className="config-actor-swatch" aria-hidden="true" style={{ background: safeColor(actor.color) }} />
        <span className="config-actor-name">{name}</span>
        <span className="config-actor-meta">{[actor.provider, actor.role, actor.status].join(" · ")}</span>
      </div>
      <button
        type="button"
        className="config-actor-delete"
        aria-label={`Remove ${name}`}
        title="Remove actor"
        onClick={(e) => {
          e.stopPropagation();
          onRemove(actor);
        }}
      >
        ×
      </button>
    </li>
  );
}
