// The chat area's theme: chosen in the objective bar, applied by the transcript.
export const CHAT_THEMES = [
  { value: "light", label: "Light" },
  { value: "almost-dark", label: "Almost Dark" },
  { value: "dark", label: "Dark" },
] as const;

export type ChatTheme = (typeof CHAT_THEMES)[number]["value"];

export const DEFAULT_CHAT_THEME: ChatTheme = "dark";
