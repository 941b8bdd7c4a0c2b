import { formatListDate } from "./formatListDate";

const HOUR = 3_600_000;
// A fixed morning, so that 23 hours back lies on the previous calendar day.
const now = new Date(2026, 2, 18, 9, 0, 0);
const ago = (hours: number) => new Date(now.getTime() - hours * HOUR);

describe("formatListDate", () => {
  it.each([
    ["just now", ago(0), ago(0).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" })],
    ["23 hours ago, yesterday evening", ago(23), ago(23).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" })],
    ["26 hours ago", ago(26), "Yesterday"],
    ["48 hours ago", ago(48), ago(48).toLocaleDateString(undefined, { weekday: "short" })],
    ["6.9 days ago", ago(6.9 * 24), ago(6.9 * 24).toLocaleDateString(undefined, { weekday: "short" })],
    ["7 days ago", ago(7 * 24), ago(7 * 24).toLocaleDateString(undefined, { month: "short", day: "numeric" })],
    ["a few minutes ahead", ago(-0.1), ago(-0.1).toLocaleDateString(undefined, { weekday: "short" })],
  ])("%s", (_name, date, expected) => {
    expect(formatListDate(date, now)).toBe(expected);
  });

  it.each([
    ["no internalDate", new Date(Number.parseInt("", 10))],
    ["an internalDate that is not a number", new Date(Number.parseInt("soon", 10))],
  ])("a message with %s shows no date instead of throwing", (_name, date) => {
    expect(formatListDate(date, now)).toBe("");
  });

  it("shows minutes as two digits", () => {
    const text = formatListDate(new Date(2026, 2, 18, 8, 5), now);
    expect(text).toMatch(/05/);
  });
});
