import type { SessionConfig } from "../../lib/session-config";

export interface ConfigModalProps {
  initialConfig: SessionConfig | null;
  authToken: string | null;
  onClose: () => void;
  onSave: (config: SessionConfig) => void;
}

// Placeholder until the configuration dialog is built.
export function ConfigModal(_props: ConfigModalProps) {
  return <div className="config-modal-overlay" />;
}
