import type { ModeratorPanel } from "../../lib/records";

/** "request-vote" reads "Request Vote". */
export function assistantLabel(id: string): string {
  return id
    .split("-")
    .join(" ")
    .split(" ")
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(" ");
}

export function ModeratorAssistant(props: {
  panel: ModeratorPanel;
  onAction: (id: string) => void;
  onDismiss: () => void;
}) {
  const { panel } = props;
  const kind = panel.type === "convergence" ? "moderator-assistant-converge" : "moderator-assistant-advisory";
  return (
    <div className={`moderator-assistant ${kind}`} role="group" aria-label="Moderator assistant">
      <span className="moderator-assistant-label">
        {panel.type === "deadlock" ? "Intervention required" : "Consensus forming"}
      </span>
      <div className="moderator-assistant-actions">
        {panel.buttons.map((id, i) => (
          <button key={`${id}-${i}`} type="button" title={assistantLabel(id)} onClick={() => props.onAction(id)}>
            {assistantLabel(id)}
          </button>
        ))}
        <button type="button" onClick={props.onDismiss}>
          Dismiss
        </button>
      </div>
    </div>
  );
}
