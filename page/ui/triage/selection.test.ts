import { describe, expect, it } from "vitest";
import { allOf, extended, inListOrder, keptIn, NO_SELECTION, toggled } from "./selection";

const rows = ["a", "b", "c", "d"].map((id) => ({ id }));

describe("selection", () => {
  it("toggles one thread on and off", () => {
    const one = toggled(NO_SELECTION, "b");
    expect([...one]).toEqual(["b"]);
    expect(toggled(one, "b").size).toBe(0);
  });

  it("extends over the row left and the row reached, and stops at the list's end", () => {
    const two = extended(NO_SELECTION, "a", "b");
    expect(inListOrder(extended(two, "b", "c"), rows)).toEqual(["a", "b", "c"]);
    expect(extended(two, "b", undefined)).toBe(two);
    expect(extended(two, "a", "b")).toBe(two);
  });

  it("selects every loaded row and drops threads that left the list", () => {
    const all = allOf(rows);
    expect(all.size).toBe(4);
    expect(keptIn(all, rows)).toBe(all);
    expect(inListOrder(keptIn(all, rows.slice(1, 3)), rows)).toEqual(["b", "c"]);
  });
});
