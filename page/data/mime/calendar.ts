// The one line a calendar invitation is listed with: its event's summary and
// start, read from the iCalendar text (RFC 5545: folded lines, escaped text).

function unfold(text: string): string[] {
  return text.replace(/\r?\n[ \t]/g, "").split(/\r?\n/);
}

function unescapeText(value: string): string {
  return value.replace(/\\([\\;,nN])/g, (_, c: string) => (c === "n" || c === "N" ? " " : c));
}

function propertyValue(lines: string[], name: string): string | undefined {
  const line = lines.find((l) => l.toUpperCase().startsWith(name + ":") || l.toUpperCase().startsWith(name + ";"));
  if (line === undefined) return undefined;
  return line.slice(line.indexOf(":") + 1);
}

/** "20261222T100000Z" as a date and time text; a plain date as a date. */
function formatStart(value: string): string {
  const match = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})(Z?))?$/.exec(value.trim());
  if (!match) return value.trim();
  const [, y, mo, d, h, mi, , utc] = match;
  if (h === undefined) return `${y}-${mo}-${d}`;
  if (utc === "Z") {
    const date = new Date(Date.UTC(+y, +mo - 1, +d, +h, +mi));
    return date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
  }
  return `${y}-${mo}-${d} ${h}:${mi}`;
}

/** "Summary · start" of the first event, or "" when the text holds none. */
export function calendarSummary(icalendar: string): string {
  const lines = unfold(icalendar);
  const start = lines.findIndex((line) => line.toUpperCase() === "BEGIN:VEVENT");
  if (start < 0) return "";
  const event = lines.slice(start);
  const summary = unescapeText(propertyValue(event, "SUMMARY") ?? "").trim();
  const when = propertyValue(event, "DTSTART");
  return [summary, when ? formatStart(when) : ""].filter((piece) => piece !== "").join(" · ");
}
