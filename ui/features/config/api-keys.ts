// The provider key rows and what a key field shows, without React.

export interface ApiKeyRow {
  provider: string;
  label: string;
  prefix: string;
  mask: string;
}

const BULLETS = "\u2022".repeat(12);

function row(provider: string, label: string, prefix: string): ApiKeyRow {
  return { provider, label, prefix, mask: prefix + BULLETS };
}

export const apiKeyRows: readonly ApiKeyRow[] = Object.freeze([
  row("claude", "Claude (Anthropic)", "sk-ant-"),
  row("openai", "ChatGPT (OpenAI)", "sk-"),
  row("gemini", "Gemini (Google)", "AIza"),
  row("mistral", "Mistral", ""),
  row("groq", "Llama (Groq)", "gsk_"),
  row("xai", "Grok (xAI)", "xai-"),
  row("perplexity", "Perplexity", "pplx-"),
]);

export interface KeyFieldInput {
  typed: string;
  stored: boolean;
  shown: boolean;
  revealed: string | null | undefined;
}

export interface KeyFieldView {
  value: string;
  type: "password" | "text";
  readOnly: boolean;
}

/**
 * The key field of one row. The mask is a fixed text, never a key: whenever the
 * field shows it, the field is read-only, so it can never be edited into a key.
 */
export function keyFieldView(keyRow: ApiKeyRow, { typed, stored, shown, revealed }: KeyFieldInput): KeyFieldView {
  if (typed !== "") return { value: typed, type: "password", readOnly: false };
  if (shown && typeof revealed === "string" && revealed !== "")
    return { value: revealed, type: "text", readOnly: false };
  if (stored) return { value: keyRow.mask, type: "text", readOnly: true };
  return { value: "", type: "password", readOnly: false };
}

/** The typed keys that a save sends: every non-empty text, exactly as typed. */
export function keysToSend(typedKeys: Readonly<Record<string, string>>): Record<string, string> | null {
  const entries = Object.entries(typedKeys).filter(([, key]) => key !== "");
  return entries.length > 0 ? Object.fromEntries(entries) : null;
}

export function keyActionLabel(action: "reveal" | "copy", provider: string): string {
  return action === "reveal" ? `Reveal ${provider} API key` : `Copy ${provider} API key to clipboard`;
}
