// The Date header of a message (RFC 5322, section 3.3, with the obsolete forms
// of 4.3 that real mail still carries: two- and three-digit years, "UT",
// North American and military zones, comments), read the same way in every
// engine: `Date.parse` reads these forms differently in JavaScriptCore and V8.

const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];

const ZONES: Record<string, number> = {
  ut: 0,
  utc: 0,
  gmt: 0,
  z: 0,
  edt: -4 * 60,
  est: -5 * 60,
  cdt: -5 * 60,
  cst: -6 * 60,
  mdt: -6 * 60,
  mst: -7 * 60,
  pdt: -7 * 60,
  pst: -8 * 60,
};

const DATE_TIME =
  /^(?:[a-z]{3,9}\s*,?\s*)?(\d{1,2})[\s-]+([a-z]{3,9})\.?[\s-]+(\d{2,4})\s+(\d{1,2}):(\d{2})(?::(\d{2}))?(?:\s*([+-]\d{2}:?\d{2}|[a-z]{1,5}))?$/;

function withoutComments(value: string): string {
  let text = value;
  for (let before = ""; before !== text; ) {
    before = text;
    text = text.replace(/\([^()]*\)/g, " ");
  }
  return text.replace(/\s+/g, " ").trim();
}

/** Minutes east of UTC; military letters other than Z, and unknown names, say nothing (RFC 5322 reads them as -0000). */
function zoneOffset(zone: string | undefined): number {
  if (zone === undefined) return 0;
  const numeric = /^([+-])(\d{2}):?(\d{2})$/.exec(zone);
  if (numeric) return (numeric[1] === "-" ? -1 : 1) * (Number(numeric[2]) * 60 + Number(numeric[3]));
  return ZONES[zone] ?? 0;
}

function fullYear(digits: string): number {
  const year = Number(digits);
  if (digits.length === 2) return year < 50 ? 2000 + year : 1900 + year;
  if (digits.length === 3) return 1900 + year;
  return year;
}

/** The point in time a Date header names; an invalid date when it cannot be read. */
export function parseHeaderDate(value: string): Date {
  const text = withoutComments(value).toLowerCase();
  const match = DATE_TIME.exec(text);
  if (!match) {
    // ISO 8601, which some scripts write, reads alike everywhere.
    return /^\d{4}-\d{2}-\d{2}([t ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?(z|[+-]\d{2}:?\d{2})?)?$/.test(text) ? new Date(text.replace(" ", "T").toUpperCase()) : new Date(Number.NaN);
  }
  const [, day, monthName, year, hour, minute, second = "0", zone] = match;
  const month = MONTHS.indexOf(monthName.slice(0, 3));
  const fields = [Number(day), Number(hour), Number(minute), Number(second)];
  if (month < 0 || fields[0] < 1 || fields[0] > 31 || fields[1] > 23 || fields[2] > 59 || fields[3] > 60) return new Date(Number.NaN);
  const utc = Date.UTC(fullYear(year), month, fields[0], fields[1], fields[2], Math.min(fields[3], 59));
  return new Date(utc - zoneOffset(zone) * 60_000);
}
