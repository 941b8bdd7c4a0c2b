// The short date of a list or search row.

const DAY_MS = 86_400_000;

// One formatter per form, made on first use: toLocale*String builds a new
// Intl formatter on every call, which in WebKit costs about a millisecond, and
// a list draws a date per row.
let timeFormat: Intl.DateTimeFormat | undefined;
let weekdayFormat: Intl.DateTimeFormat | undefined;
let monthDayFormat: Intl.DateTimeFormat | undefined;

/**
 * Days are whole 24-hour spans back from `now`, not calendar days: mail from
 * 23:00 seen at 09:00 the next morning still shows its time.
 */
export function formatListDate(date: Date, now: Date = new Date()): string {
  // A message without a readable date: Intl throws on an invalid one, which would take the whole list down.
  if (Number.isNaN(date.getTime())) return "";
  const days = Math.floor((now.getTime() - date.getTime()) / DAY_MS);
  if (days === 0) return (timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" })).format(date);
  if (days === 1) return "Yesterday";
  // A date in the future gives a negative count and shows its weekday.
  if (days < 7) return (weekdayFormat ??= new Intl.DateTimeFormat(undefined, { weekday: "short" })).format(date);
  return (monthDayFormat ??= new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" })).format(date);
}
