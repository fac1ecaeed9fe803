import "./signin.css";

export interface LockOverlayProps {
  onUnlock: () => void;
  onSignOut: () => void;
}

export function LockOverlay({ onUnlock, onSignOut }: LockOverlayProps) {
  return (
    <div className="lock-overlay" role="dialog" aria-labelledby="lock-overlay-title">
      <h2 id="lock-overlay-title" className="lock-overlay-title">
        Session Locked
      </h2>
      <p className="lock-overlay-text">
        Your session is locked due to inactivity. Re-authenticate to continue, or sign out.
      </p>
      <div className="lock-overlay-actions">
        <button type="button" className="lock-overlay-unlock" onClick={() => void onUnlock()}>
          Re-authenticate
        </button>
        <button type="button" className="lock-overlay-signout" onClick={() => void onSignOut()}>
          Sign Out
        </button>
      </div>
    </div>
  );
}
