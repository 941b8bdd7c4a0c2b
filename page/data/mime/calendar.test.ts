import { describe, expect, it } from "vitest";
import { calendarSummary } from "./calendar";

const invitation = (...event: string[]) => ["BEGIN:VCALENDAR", "METHOD:REQUEST", "BEGIN:VEVENT", ...event, "END:VEVENT", "END:VCALENDAR"].join("\r\n");
const local = (utc: number) => new Date(utc).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });

describe("calendarSummary", () => {
  it.each([
    ["UTC", "DTSTART:20261222T100000Z", local(Date.UTC(2026, 11, 22, 10, 0))],
    ["a named zone in winter", "DTSTART;TZID=Europe/Berlin:20261222T100000", local(Date.UTC(2026, 11, 22, 9, 0))],
    ["a named zone in summer", "DTSTART;TZID=America/New_York:20260704T090000", local(Date.UTC(2026, 6, 4, 13, 0))],
    ["a quoted zone name", 'DTSTART;TZID="Asia/Tokyo";VALUE=DATE-TIME:20261222T180000', local(Date.UTC(2026, 11, 22, 9, 0))],
    ["a zone the platform does not know, named beside the time", "DTSTART;TZID=W. Europe Standard Time:20261222T100000", "2026-12-22 10:00 (W. Europe Standard Time)"],
    ["a floating time", "DTSTART:20261222T100000", "2026-12-22 10:00"],
    ["an all-day event", "DTSTART;VALUE=DATE:20261222", "2026-12-22"],
  ])("%s", (_, start, shown) => {
    expect(calendarSummary(invitation("SUMMARY:Weekly sync\\, planning", start))).toBe(`Weekly sync, planning · ${shown}`);
  });

  it("gives nothing for a calendar without an event", () => {
    expect(calendarSummary("BEGIN:VCALENDAR\r\nEND:VCALENDAR")).toBe("");
  });
});
