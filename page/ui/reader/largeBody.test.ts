import { describe, expect, it } from "vitest";
import { firstPartOf, LARGE_BODY_CHARS } from "./largeBody";

const big = (unit: string) => unit.repeat(Math.ceil((LARGE_BODY_CHARS + 10) / unit.length));

describe("firstPartOf", () => {
  it("keeps a body of up to the limit whole", () => {
    const body = "x".repeat(LARGE_BODY_CHARS);
    expect(firstPartOf(body, true)).toEqual({ content: body, clipped: false });
  });

  it.each([
    ["HTML, before a tag", big("<p>Harbour figures</p>"), true, 50, "<p>Harbour figures</p><p>Harbour figures</p>"],
    ["text, at a line break", big("Moorings and fees\n"), false, 40, "Moorings and fees\nMoorings and fees"],
    ["one long word, at the limit", big("x"), true, 40, "x".repeat(40)],
    ["a surrogate pair, never split", "a" + big("😀"), false, 40, "a" + "😀".repeat(19)],
  ])("cuts a large body: %s", (_, body, isHtml, limit, first) => {
    const part = firstPartOf(body, isHtml, limit);
    expect(part.clipped).toBe(true);
    expect(part.content).toBe(first);
  });
});
