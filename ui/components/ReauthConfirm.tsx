import { useEffect, useId } from "react";
import { createPortal } from "react-dom";
import "./ReauthConfirm.css";
import { useAuth } from "../lib/auth";

export interface ReauthConfirmProps {
  maxAgeSecs?: number;
  onConfirmed: () => void;
  onCancel: () => void;
  label: string;
}

// Stands in front of a sensitive action until the sign-in is fresh; a browser
// sign-in that comes back while it is open confirms without a further click.
export function ReauthConfirm({ maxAgeSecs = 300, onConfirmed, onCancel, label }: ReauthConfirmProps) {
  const { isAuthFresh, signIn } = useAuth();
  const titleId = useId();
  const fresh = isAuthFresh(maxAgeSecs);
  // Runs after each rendering whose freshness or handler changed while fresh.
  useEffect(() => {
    if (fresh) onConfirmed();
  }, [fresh, onConfirmed]);

  if (fresh) return null;
  // Rendered at the body so that it stays reachable above a lock, which makes the window beneath inert.
  return createPortal(
    <div className="reauth-backdrop">
      <div className="reauth-card" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h2 id={titleId} className="reauth-title">
          Confirm it&apos;s you
        </h2>
        <p className="reauth-text">{label}. For your protection, please re-authenticate to continue.</p>
        <div className="reauth-actions">
          <button type="button" className="reauth-cancel" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="reauth-confirm" onClick={() => void signIn()}>
            Re-authenticate
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
