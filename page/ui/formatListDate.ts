// The short date of a list or search row.

const DAY_MS = 86_400_000;

/**
 * Days are whole 24-hour spans back from `now`, not calendar days: mail from
 * 23:00 seen at 09:00 the next morning still shows its time.
 */
export function formatListDate(date: Date, now: Date = new Date()): string {
  const days = Math.floor((now.getTime() - date.getTime()) / DAY_MS);
  if (days === 0) return date.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
  if (days === 1) return "Yesterday";
  // A date in the future gives a negative count and shows its weekday.
  if (days < 7) return date.toLocaleDateString(undefined, { weekday: "short" });
  return date.toLocaleDateString(undefined, { month: "short", day: "numeric" });
}
