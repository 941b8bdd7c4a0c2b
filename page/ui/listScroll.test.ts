import { describe, expect, it } from "vitest";
import { scrollTopShowing } from "./listScroll";
import { scrolledTop } from "./mailboxKeys";

describe("scrollTopShowing, rows 40 px high in a 400 px view", () => {
  it.each([
    ["a row in the middle stays put", 200, 0, 0],
    ["the row before the last visible one scrolls one row on", 360, 0, 40],
    ["a row far below lands one row above the bottom", 1200, 0, 880],
    ["a row just above keeps one row over it", 400, 400, 360],
    ["the first row goes to the top", 0, 200, 0],
  ])("%s", (_name, rowTop, top, expected) => {
    expect(scrollTopShowing(rowTop, 40, top, 400)).toBe(expected);
  });
});

describe("scrolledTop, a 500 px view over 2,000 px", () => {
  it.each([
    ["pageDown", 0, 460],
    ["pageDown", 1400, 1500],
    ["pageUp", 460, 0],
    ["lineDown", 100, 140],
    ["lineUp", 20, 0],
    ["top", 900, 0],
    ["bottom", 0, 1500],
  ] as const)("%s from %i goes to %i", (how, top, expected) => {
    expect(scrolledTop(how, top, 500, 2000)).toBe(expected);
  });
});
