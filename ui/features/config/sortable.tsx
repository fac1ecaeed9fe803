// Drag-to-reorder for the dialog's three lists: pointer only, from the grip,
// after 5 px of movement, dropping on the row whose centre is closest.
import type { CSSProperties, ReactNode } from "react";
import { DndContext, type DragEndEvent, PointerSensor, closestCenter, useSensor, useSensors } from "@dnd-kit/core";
import { SortableContext, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";

/** The list with the entry of activeId moved to the place of overId; unchanged for a drop on itself or nowhere. */
export function moveById<T>(items: readonly T[], ids: readonly string[], activeId: string, overId: string | null): T[] {
  const from = ids.indexOf(activeId);
  const to = overId === null ? -1 : ids.indexOf(overId);
  if (from < 0 || to < 0 || from === to) return [...items];
  const next = [...items];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

/** Row ids of a text list: the prefix and the index, given afresh after every change. */
export const indexIds = (prefix: string, count: number): string[] =>
  Array.from({ length: count }, (_, i) => `${prefix}-${i}`);

interface SortableListProps {
  ids: string[];
  onMove: (activeId: string, overId: string | null) => void;
  children: ReactNode;
}

export function SortableList({ ids, onMove, children }: SortableListProps) {
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));
  const onDragEnd = ({ active, over }: DragEndEvent) => onMove(String(active.id), over ? String(over.id) : null);
  return (
    <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
      <SortableContext items={ids} strategy={verticalListSortingStrategy}>
        {children}
      </SortableContext>
    </DndContext>
  );
}

/** A row's node, its moving style and its grip. */
export function useSortableRow(id: string) {
  const { setNodeRef, setActivatorNodeRef, listeners, transform, transition, isDragging } = useSortable({ id });
  const style: CSSProperties = {
    transform: transform ? `translate3d(${Math.round(transform.x)}px, ${Math.round(transform.y)}px, 0)` : undefined,
    transition,
    opacity: isDragging ? 0.5 : 1,
    position: "relative",
    zIndex: isDragging ? 1 : undefined,
  };
  const grip = (
    <span
      ref={setActivatorNodeRef}
      className="config-actor-grip"
      title="Drag to reorder"
      aria-hidden="true"
      {...listeners}
    >
      ⠿
    </span>
  );
  return { setNodeRef, style, grip };
}

interface TextListItemProps {
  id: string;
  text: string;
  kind: "rule" | "criterion";
  onEdit: () => void;
  onDelete: () => void;
}

/** A criterion or a custom ground rule in its sortable list. */
export function TextListItem({ id, text, kind, onEdit, onDelete }: TextListItemProps) {
  const { setNodeRef, style, grip } = useSortableRow(id);
  return (
    <li ref={setNodeRef} style={style} className="ground-rule-item">
      {grip}
      <span className="ground-rule-text">{text}</span>
      <span className="ground-rule-actions">
        <button type="button" className="ground-rule-btn" title={`Edit ${kind}`} onClick={onEdit}>
          Edit
        </button>
        <button
          type="button"
          className="ground-rule-btn ground-rule-delete-btn"
          title={`Delete ${kind}`}
          onClick={onDelete}
        >
          Delete
        </button>
      </span>
    </li>
  );
}

interface EditableTextListProps {
  prefix: "criterion" | "rule";
  items: string[];
  numbered?: boolean;
  promptText: string;
  onChange: (items: string[]) => void;
  className?: string;
}

/**
 * A sortable list of texts: Edit asks with the web view's prompt box and keeps
 * a non-blank answer trimmed; Delete removes at once.
 */
export function EditableTextList({ prefix, items, numbered, promptText, onChange, className }: EditableTextListProps) {
  const ids = indexIds(prefix, items.length);
  const edit = (index: number) => {
    const answer = window.prompt(promptText, items[index]);
    if (answer === null || answer.trim() === "") return;
    onChange(items.map((item, i) => (i === index ? answer.trim() : item)));
  };
  return (
    <SortableList ids={ids} onMove={(active, over) => onChange(moveById(items, ids, active, over))}>
      <ul className={className}>
        {items.map((item, i) => (
          <TextListItem
            key={ids[i]}
            id={ids[i]}
            kind={prefix}
            text={numbered ? `${i + 1}. ${item}` : item}
            onEdit={() => edit(i)}
            onDelete={() => onChange(items.filter((_, j) => j !== i))}
          />
        ))}
      </ul>
    </SortableList>
  );
}
