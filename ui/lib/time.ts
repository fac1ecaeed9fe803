// Time stamps of transcript entries and audit records: short month and day in
// the web view's locale, then the locale's time. A missing or unreadable stamp
// shows nothing rather than "Invalid Date".

// Made once: building a formatter costs far more than using one, and a long
// transcript formats a stamp per row.
let formats: { date: Intl.DateTimeFormat; time: Intl.DateTimeFormat } | undefined;

export function formatTimestamp(value: unknown): string {
  if (typeof value !== "string" || value === "") return "";
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return "";
  // The options that toLocaleDateString and toLocaleTimeString would be given.
  formats ??= {
    date: new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" }),
    time: new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "numeric", second: "numeric" }),
  };
  return `${formats.date.format(date)} ${formats.time.format(date)}`;
}
