// Time stamps of transcript entries and audit records: short month and day in
// the web view's locale, then the locale's time. A missing or unreadable stamp
// shows nothing rather than "Invalid Date".
export function formatTimestamp(value: unknown): string {
  if (typeof value !== "string" || value === "") return "";
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return "";
  return `${date.toLocaleDateString(undefined, { month: "short", day: "numeric" })} ${date.toLocaleTimeString()}`;
}
