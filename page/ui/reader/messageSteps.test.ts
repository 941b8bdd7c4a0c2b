import { describe, expect, it } from "vitest";
import { messageStepTop, type MessageStep } from "./messageSteps";

// Three messages whose tops sit at 0, 500 and 1200 in an area that scrolls to 1400 at most.
const TOPS = [0, 500, 1200];

describe("n and p in the reader", () => {
  it.each<[string, MessageStep, number, number]>([
    ["n from the top goes to the second message", "next", 0, 500],
    ["n from inside the first message goes to the second", "next", 120, 500],
    ["n on a message's top goes to the one after", "next", 500, 1200],
    ["n a fraction of a pixel above a top still goes past it", "next", 499.5, 1200],
    ["n on the last message stays", "next", 1200, 1200],
    ["p from inside the second message goes to its top", "previous", 700, 500],
    ["p on the second message's top goes to the first", "previous", 500, 0],
    ["p on the first stays", "previous", 0, 0],
  ])("%s", (_name, step, top, expected) => {
    expect(messageStepTop(step, top, TOPS, 1400)).toBe(expected);
  });

  it("n stops where the area stops scrolling when the last message is short", () => {
    expect(messageStepTop("next", 500, TOPS, 900)).toBe(900);
    expect(messageStepTop("next", 900, TOPS, 900)).toBe(900);
  });

  it("n from above the first message (the area's padding) goes to the second one, p there to the very top", () => {
    const padded = [16, 500, 1200];
    expect(messageStepTop("next", 0, padded, 1400)).toBe(500);
    expect(messageStepTop("previous", 500, padded, 1400)).toBe(16);
    expect(messageStepTop("previous", 16, padded, 1400)).toBe(0);
  });

  it("a thread of one message does not move", () => {
    expect(messageStepTop("next", 0, [0], 300)).toBe(0);
    expect(messageStepTop("previous", 200, [0], 300)).toBe(0);
  });
});
