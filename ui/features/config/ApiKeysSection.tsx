import { ReauthConfirm } from "../../components/ReauthConfirm";
import { apiKeyRows, keyActionLabel, keyFieldView } from "./api-keys";
import type { ApiKeysState } from "./useApiKeys";

export function ApiKeysSection({ keys }: { keys: ApiKeysState }) {
  const pending = keys.pendingKeyAction;
  return (
    <fieldset className="api-keys">
      <legend>API Keys</legend>
      <p className="config-hint">
        Keys stored in the system keyring (Secret Service). Showing providers used by your actors.
      </p>
      {apiKeyRows.map((row) => {
        const { provider } = row;
        const stored = keys.keyStatus[provider] === true;
        const shown = keys.revealShown[provider] === true;
        const field = keyFieldView(row, {
          typed: keys.typedKeys[provider] ?? "",
          stored,
          shown,
          revealed: keys.revealedKeys[provider],
        });
        return (
          <label key={provider} className="api-key-row">
            <span className="api-key-caption">
              {stored && <span className="key-status-dot" title="Key configured" />}
              {row.label}
            </span>
            <span className="api-key-input-row">
              <input
                type={field.type}
                value={field.value}
                readOnly={field.readOnly}
                aria-label={row.label}
                placeholder={`${row.prefix}<paste key here>`}
                autoComplete="off"
                spellCheck={false}
                autoCapitalize="off"
                autoCorrect="off"
                onChange={(e) => keys.type(provider, e.target.value)}
              />
              <button
                type="button"
                className="api-key-action-btn"
                title={shown ? "Hide key" : "Reveal key"}
                disabled={!stored}
                onClick={() => (shown ? keys.hide(provider) : keys.requestReveal(provider))}
              >
                {shown ? "Hide" : "Reveal"}
              </button>
              <button
                type="button"
                className="api-key-action-btn"
                title="Copy key to clipboard"
                disabled={!stored}
                onClick={() => keys.requestCopy(provider)}
              >
                {keys.copiedProvider === provider ? "Copied" : "Copy"}
              </button>
              <button
                type="button"
                className="api-key-action-btn api-key-delete-btn"
                title="Delete stored key"
                disabled={!stored}
                onClick={() => void keys.deleteStoredKey(row)}
              >
                Delete
              </button>
            </span>
          </label>
        );
      })}
      {pending && (
        <ReauthConfirm
          maxAgeSecs={300}
          label={keyActionLabel(pending.action, pending.provider)}
          onConfirmed={keys.onConfirmed}
          onCancel={keys.onCancel}
        />
      )}
    </fieldset>
  );
}
