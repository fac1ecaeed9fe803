// Colours from a configuration or a profile go into style properties only when
// they are plain six-digit hex colours; anything else gets the fallback.
const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

export const FALLBACK_ACTOR_COLOR = "#888";

export function safeColor(value: unknown, fallback: string = FALLBACK_ACTOR_COLOR): string {
  return typeof value === "string" && HEX_COLOR.test(value) ? value : fallback;
}
