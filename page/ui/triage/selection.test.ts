import { describe, expect, it } from "vitest";
import { allOf, allOfKind, extended, inListOrder, isRowKind, keptIn, NO_SELECTION, toggled, type RowKind } from "./selection";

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

describe("selecting by kind (* then r, u, s, t)", () => {
  const rows = [
    { id: "read", unread: false, starred: false },
    { id: "unread", unread: true, starred: false },
    { id: "starredRead", unread: false, starred: true },
    { id: "starredUnread", unread: true, starred: true },
  ];
  it.each<[RowKind, string[]]>([
    ["read", ["read", "starredRead"]],
    ["unread", ["unread", "starredUnread"]],
    ["starred", ["starredRead", "starredUnread"]],
    ["unstarred", ["read", "unread"]],
  ])("%s", (kind, ids) => {
    expect([...allOfKind(rows, kind)]).toEqual(ids);
  });

  it("knows only those four kinds", () => {
    expect(["read", "unread", "starred", "unstarred", "constructor", ""].map(isRowKind)).toEqual([true, true, true, true, false, false]);
  });
});
