import { describe, expect, it } from "vitest";
import { ALIGN_LIMIT, alignIds, NEW_PLACE, REPEATED_PLACE } from "./listAlignment";

const words = (text: string) => text.split(" ").filter(Boolean);
const range = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `${prefix}${i}`);
const same = (id: string) => id;
const align = (before: string[], after: string[]) => alignIds(before, after, same, same);

/** The places as ids of `before`, "+" for a new id, "=" for a repeated one. */
function shown(before: string[], places: Int32Array | undefined): string | undefined {
  if (places === undefined) return undefined;
  return Array.from(places, (place) => (place === NEW_PLACE ? "+" : place === REPEATED_PLACE ? "=" : before[place])).join(" ");
}

describe("alignIds", () => {
  it.each([
    ["the same ids", "a b c d", "a b c d", "a b c d"],
    ["one moved to the top", "a b c d e", "d a b c e", "d a b c e"],
    ["one moved down", "a b c d e", "a c d e b", "a c d e b"],
    ["new ones at the top and in the middle", "a b c", "n a m b c", "+ a + b c"],
    ["one gone", "a b c d", "a b d", "a b d"],
    ["the last ones gone", "a b c d", "a b", "a b"],
    ["more after the last one", "a b", "a b n m", "a b + +"],
    ["two swapped", "a b c d", "a c b d", "a c b d"],
    ["a new id twice", "a b", "n a n b", "+ a = b"],
    ["nothing before", "", "a b", "+ +"],
    ["nothing after", "a b", "", ""],
  ])("%s", (_, before, after, expected) => {
    expect(shown(words(before), align(words(before), words(after)))).toBe(expected);
  });

  it("follows a thread far down a long list moving to the top, and one gone further down", () => {
    const before = range("t", 10_000);
    const after = ["t7000", ...before.filter((id) => id !== "t7000" && id !== "t9000")];
    const places = align(before, after)!;
    expect(places[0]).toBe(7000);
    expect(Array.from(places.slice(1))).toEqual(after.slice(1).map((id) => Number(id.slice(1))));
  });

  it("takes a long run after the last one as new", () => {
    const before = range("t", 60);
    const places = align(before, range("t", 10_000))!;
    expect(Array.from(places.slice(0, 60))).toEqual(before.map((_, i) => i));
    expect(places.slice(60).every((place) => place === NEW_PLACE)).toBe(true);
  });

  it("gives up when an id of the list before comes twice", () => {
    expect(align(words("a b c"), words("a b a c"))).toBeUndefined();
    expect(align(words("a b c"), words("a b c a"))).toBeUndefined();
  });

  it("gives up when the lists are out of step in more places than it follows", () => {
    const before = range("t", 400);
    expect(align(before, [...before].reverse())).toBeUndefined();
    expect(align(before, [...range("n", ALIGN_LIMIT + 1), ...before])).toBeUndefined();
    expect(align(before, [...range("n", ALIGN_LIMIT), ...before])).toBeDefined();
  });
});
