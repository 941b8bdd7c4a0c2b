import { describe, expect, it } from "vitest";
import { parseHeaderDate } from "./headerDate";

describe("parseHeaderDate", () => {
  it.each([
    ["the usual form", "Tue, 14 Nov 2023 22:13:00 +0100", "2023-11-14T21:13:00.000Z"],
    ["a zone name in a comment after the offset", "Tue, 14 Nov 2023 22:13:00 +0100 (CET)", "2023-11-14T21:13:00.000Z"],
    ["no weekday, no seconds", "14 Nov 2023 22:13 -0800", "2023-11-15T06:13:00.000Z"],
    ["a one-digit day", "Wed, 1 Mar 2023 09:05:07 +0000", "2023-03-01T09:05:07.000Z"],
    ["a two-digit year of this century", "Tue, 14 Nov 23 22:13:00 GMT", "2023-11-14T22:13:00.000Z"],
    ["a two-digit year of the last", "Fri, 31 Dec 99 23:59:59 GMT", "1999-12-31T23:59:59.000Z"],
    ["a three-digit year", "Tue, 14 Nov 123 22:13:00 +0000", "2023-11-14T22:13:00.000Z"],
    ["UT", "Mon, 02 Jan 2006 15:04:05 UT", "2006-01-02T15:04:05.000Z"],
    ["EST", "Mon, 02 Jan 2006 15:04:05 EST", "2006-01-02T20:04:05.000Z"],
    ["PDT", "Mon, 03 Jul 2006 15:04:05 PDT", "2006-07-03T22:04:05.000Z"],
    ["a military zone", "Mon, 02 Jan 2006 15:04:05 Z", "2006-01-02T15:04:05.000Z"],
    ["an unknown zone name", "Mon, 02 Jan 2006 15:04:05 CEST", "2006-01-02T15:04:05.000Z"],
    ["no zone", "Mon, 02 Jan 2006 15:04:05", "2006-01-02T15:04:05.000Z"],
    ["an offset with a colon", "Mon, 02 Jan 2006 15:04:05 +05:30", "2006-01-02T09:34:05.000Z"],
    ["a leap second", "Sat, 31 Dec 2016 23:59:60 +0000", "2016-12-31T23:59:59.000Z"],
    ["lower case, a full month name, extra spaces", "tue,  14  november  2023  22:13:00  +0100", "2023-11-14T21:13:00.000Z"],
    ["the epoch", "Thu, 01 Jan 1970 00:00:00 +0000", "1970-01-01T00:00:00.000Z"],
    ["the far future", "Fri, 31 Dec 2100 12:00:00 +0000", "2100-12-31T12:00:00.000Z"],
    ["ISO 8601", "2023-11-14T22:13:00Z", "2023-11-14T22:13:00.000Z"],
  ])("reads %s", (_name, value, iso) => {
    expect(parseHeaderDate(value).toISOString()).toBe(iso);
  });

  it.each([["garbage", "yesterday at noon"], ["empty", ""], ["a month that is none", "14 Foo 2023 10:00 +0000"], ["hour 25", "14 Nov 2023 25:00 +0000"], ["day 0", "0 Nov 2023 10:00 +0000"]])(
    "gives an invalid date for %s",
    (_name, value) => {
      expect(Number.isNaN(parseHeaderDate(value).getTime())).toBe(true);
    },
  );
});
