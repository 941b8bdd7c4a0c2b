// The one line a calendar invitation is listed with: its event's summary and
// start, read from the iCalendar text (RFC 5545: folded lines, escaped text).
// A start in a named time zone is shown in the reader's own; a zone the
// platform does not know (Outlook's Windows names) is named beside the time.

function unfold(text: string): string[] {
  return text.replace(/\r?\n[ \t]/g, "").split(/\r?\n/);
}

function unescapeText(value: string): string {
  return value.replace(/\\([\\;,nN])/g, (_, c: string) => (c === "n" || c === "N" ? " " : c));
}

interface Property {
  /** The parameters between the name and the colon, ";TZID=…" and the like. */
  params: string;
  value: string;
}

function property(lines: string[], name: string): Property | undefined {
  const line = lines.find((l) => l.toUpperCase().startsWith(name + ":") || l.toUpperCase().startsWith(name + ";"));
  if (line === undefined) return undefined;
  // A quoted parameter value may hold a colon.
  const colon = /^[^":]*(?:"[^"]*"[^":]*)*:/.exec(line)?.[0].length ?? line.indexOf(":") + 1;
  return { params: line.slice(name.length, colon - 1), value: line.slice(colon) };
}

function timeZoneOf(params: string): string {
  const match = /;TZID=(?:"([^"]*)"|([^;]*))/i.exec(params);
  return (match?.[1] ?? match?.[2] ?? "").trim();
}

const SHOWN: Intl.DateTimeFormatOptions = { dateStyle: "medium", timeStyle: "short" };

/** How far the zone's wall clock stands from UTC at the instant, in milliseconds; throws for a zone the platform does not know. */
function zoneOffset(instant: number, zone: string): number {
  const parts = new Intl.DateTimeFormat("en-US", { timeZone: zone, hourCycle: "h23", year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric" }).formatToParts(instant);
  const part = (type: string) => Number(parts.find((p) => p.type === type)?.value);
  return Date.UTC(part("year"), part("month") - 1, part("day"), part("hour"), part("minute"), part("second")) - instant;
}

/** The instant a wall-clock time in the zone stands for, or undefined when the zone is unknown. */
function instantIn(wall: number, zone: string): number | undefined {
  try {
    const first = wall - zoneOffset(wall, zone);
    // Once more from the first guess: the offset may differ across a change of summer time.
    return wall - zoneOffset(first, zone);
  } catch {
    return undefined;
  }
}

/** "20261222T100000Z" as a date and time text in local time; a plain date as a date. */
function formatStart({ params, value }: Property): string {
  const match = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})(Z?))?$/.exec(value.trim());
  if (!match) return value.trim();
  const [, y, mo, d, h, mi, , utc] = match;
  if (h === undefined) return `${y}-${mo}-${d}`;
  const wall = Date.UTC(+y, +mo - 1, +d, +h, +mi);
  if (utc === "Z") return new Date(wall).toLocaleString(undefined, SHOWN);
  const zone = timeZoneOf(params);
  const instant = zone === "" ? undefined : instantIn(wall, zone);
  if (instant !== undefined) return new Date(instant).toLocaleString(undefined, SHOWN);
  return `${y}-${mo}-${d} ${h}:${mi}${zone === "" ? "" : ` (${zone})`}`;
}

/** "Summary · start" of the first event, or "" when the text holds none. */
export function calendarSummary(icalendar: string): string {
  const lines = unfold(icalendar);
  const start = lines.findIndex((line) => line.toUpperCase() === "BEGIN:VEVENT");
  if (start < 0) return "";
  const event = lines.slice(start);
  const summary = unescapeText(property(event, "SUMMARY")?.value ?? "").trim();
  const when = property(event, "DTSTART");
  return [summary, when ? formatStart(when) : ""].filter((piece) => piece !== "").join(" · ");
}
