// Digits grouped as the web view's locale groups them, also where that locale
// is the bare POSIX one, which groups nothing unless asked to.
export const groupDigits = (n: number): string => n.toLocaleString(undefined, { useGrouping: true });
