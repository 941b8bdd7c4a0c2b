import { describe, expect, it } from "vitest";
import { answeredRows, mergeListing, type Listing, type ThreadSummary } from "./threadRows";

function ids(rows: readonly { id: string }[]): string[] {
  return rows.map((row) => row.id);
}

const row = (id: string, fields: Partial<ThreadSummary> = {}): ThreadSummary => ({
  id,
  subject: id,
  sender: { name: id, email: id },
  snippet: id,
  date: new Date(0),
  unread: false,
  starred: false,
  ...fields,
});

const stubs = (list: string) => list.split(" ").filter(Boolean).map((id) => ({ id }));

interface Case {
  name: string;
  current: string;
  listed: string;
  /** Ids with metadata read now; a "*" marks a changed row (new subject). */
  fresh: string;
  complete: boolean;
  expected: string;
  /** Ids whose row must be the very object of `current`. */
  same?: string;
  rules?: Partial<Listing>;
}

/** Ids r0 to r(n - 1), space-separated, with `change` applied to the list of them. */
const many = (n: number, change: (ids: string[]) => string[] = (ids) => ids) =>
  change(Array.from({ length: n }, (_, i) => `r${i}`)).join(" ");
const without = (...gone: string[]) => (ids: string[]) => ids.filter((id) => !gone.includes(id));

const cases: Case[] = [
  { name: "nothing changed", current: "a b c", listed: "a b c", fresh: "a b c", complete: true, expected: "a b c", same: "a b c" },
  { name: "nothing changed, nothing read anew", current: "a b c", listed: "a b c", fresh: "", complete: true, expected: "a b c", same: "a b c" },
  { name: "the first rows listed unchanged, more to come", current: "a b c", listed: "a b", fresh: "a", complete: false, expected: "a b c", same: "a b c" },
  { name: "a row changed in its place", current: "a b c", listed: "a b c", fresh: "b*", complete: true, expected: "a b c", same: "a c" },
  { name: "the same threads in another order", current: "a b c", listed: "a c b", fresh: "", complete: true, expected: "a c b", same: "a b c" },
  { name: "new threads at the top, a row below changed", current: "a b c", listed: "n m a b c", fresh: "n m b*", complete: true, expected: "n m a b c", same: "a c" },
  { name: "a new thread at the top of a complete listing drops the row it pushed out", current: "a b c", listed: "n a b", fresh: "n", complete: true, expected: "n a b", same: "a b" },
  { name: "a new thread at the top and one in the middle", current: "a b c", listed: "n a m b", fresh: "n m", complete: false, expected: "n a m b c", same: "a b c" },
  { name: "a new thread at the top and the last shown one moved up", current: "a b c d", listed: "n d a b", fresh: "n", complete: false, expected: "n d a b", same: "a b d" },
  { name: "new threads at the top, one listed twice", current: "a b", listed: "n n a b", fresh: "n", complete: true, expected: "n a b", same: "a b" },
  { name: "a new thread at the top", current: "a b c", listed: "n a b c", fresh: "n", complete: true, expected: "n a b c", same: "a b c" },
  { name: "a thread that gained a message moves", current: "a b c", listed: "c a b", fresh: "c*", complete: true, expected: "c a b", same: "a b" },
  { name: "a thread no longer listed before a listed one goes", current: "a b c", listed: "a c", fresh: "", complete: false, expected: "a c", same: "a c" },
  { name: "a thread pushed past the range's end stays after it", current: "a b c", listed: "n a b", fresh: "n", complete: false, expected: "n a b c", same: "a b c" },
  { name: "a complete listing drops what it lacks", current: "a b c", listed: "a b", fresh: "", complete: true, expected: "a b", same: "a b" },
  { name: "failed metadata keeps the previous row, in the new order", current: "a b", listed: "b a", fresh: "", complete: true, expected: "b a", same: "a b" },
  { name: "a new thread without metadata waits", current: "a", listed: "n a", fresh: "", complete: true, expected: "a", same: "a" },
  { name: "a thread listed twice shows once", current: "a", listed: "a b b", fresh: "b", complete: true, expected: "a b", same: "a" },
  { name: "rows past the range's end keep their order and never repeat", current: "a b c d", listed: "n m a b", fresh: "n m", complete: false, expected: "n m a b c d", same: "a b c d" },
  {
    name: "a removal here hides a listed thread",
    current: "a b",
    listed: "a b",
    fresh: "a b",
    complete: true,
    expected: "a",
    rules: { isRemoved: (id) => id === "b" },
  },
  {
    name: "a removal here hides a new thread and a row below it",
    current: "a b c",
    listed: "n m a b c",
    fresh: "n m",
    complete: true,
    expected: "m a c",
    same: "a c",
    rules: { isRemoved: (id) => id === "n" || id === "b" },
  },
  {
    name: "a removal here of a shown row, a new thread listed where it stood",
    current: "a b c",
    listed: "n a x c",
    fresh: "n x",
    complete: true,
    expected: "n a x c",
    same: "a c",
    rules: { isRemoved: (id) => id === "b" },
  },
  {
    name: "a thread put back here stays where it stood when a new thread comes above",
    current: "a b c",
    listed: "n a c",
    fresh: "n",
    complete: true,
    expected: "n a b c",
    same: "a b c",
    rules: { isRestored: (id) => id === "b" },
  },
  {
    name: "a removal here hides a row past the range's end",
    current: "a b c",
    listed: "a b",
    fresh: "",
    complete: false,
    expected: "a b",
    same: "a b",
    rules: { isRemoved: (id) => id === "c" },
  },
  {
    name: "a local change shows on a row read anew that the server has as before",
    current: "a b",
    listed: "a b",
    fresh: "a b",
    complete: true,
    expected: "a b",
    same: "b",
    rules: { applyLocal: (r) => (r.id === "a" ? { ...r, starred: true } : r) },
  },
  // Long lists with a few rows out of step: matched in one walk, as the full merge would.
  {
    name: "a thread far down gains a message and moves to the top",
    current: many(300),
    listed: many(300, (ids) => ["r250", ...without("r250")(ids)]),
    fresh: "r250*",
    complete: false,
    expected: many(300, (ids) => ["r250", ...without("r250")(ids)]),
    same: many(300, without("r250")),
  },
  {
    name: "a row far down changed in its place",
    current: many(300),
    listed: many(300),
    fresh: "r10 r280*",
    complete: false,
    expected: many(300),
    same: many(300, without("r280")),
  },
  {
    name: "a row far down no longer listed, the range listed whole",
    current: many(300),
    listed: many(300, without("r200")),
    fresh: "",
    complete: false,
    expected: many(300, without("r200")),
    same: many(300, without("r200")),
  },
  {
    name: "a thread far down moves to the top, a new one arrives, the last rows pushed past the range's end",
    current: many(300),
    listed: many(298, (ids) => ["n", "r150", ...without("r150")(ids)]),
    fresh: "n r150*",
    complete: false,
    expected: many(300, (ids) => ["n", "r150", ...without("r150")(ids)]),
    same: many(300, without("r150")),
  },
  {
    name: "a thread far down moves to the top of a complete listing that drops the last row",
    current: many(300),
    listed: many(299, (ids) => ["r150", ...without("r150")(ids)]),
    fresh: "r150*",
    complete: true,
    expected: many(299, (ids) => ["r150", ...without("r150")(ids)]),
    same: many(299, without("r150")),
  },
  {
    name: "a thread far down listed twice",
    current: many(300),
    listed: many(300, (ids) => [...ids.slice(0, 100), "r250", ...ids.slice(100)]),
    fresh: "",
    complete: true,
    expected: many(300, (ids) => [...ids.slice(0, 100), "r250", ...without("r250")(ids.slice(100))]),
    same: many(300),
  },
  {
    name: "a long list in the opposite order",
    current: many(300),
    listed: many(300, (ids) => [...ids].reverse()),
    fresh: "",
    complete: true,
    expected: many(300, (ids) => [...ids].reverse()),
    same: many(300),
  },
  {
    name: "a removal here of a row far down, a thread below it moved to the top",
    current: many(300),
    listed: many(300, (ids) => ["r290", ...without("r290")(ids)]),
    fresh: "r290*",
    complete: false,
    expected: many(300, (ids) => ["r290", ...without("r290", "r120")(ids)]),
    same: many(300, without("r290", "r120")),
    rules: { isRemoved: (id) => id === "r120" },
  },
  {
    name: "a thread put back here far down stays where it stood when another moves to the top",
    current: many(300),
    listed: many(300, (ids) => ["r290", ...without("r290", "r120")(ids)]),
    fresh: "r290*",
    complete: false,
    expected: many(300, (ids) => ["r290", ...without("r290")(ids)]),
    same: many(300, without("r290")),
    rules: { isRestored: (id) => id === "r120" },
  },
];

describe("mergeListing", () => {
  it.each(cases)("$name", ({ current, listed, fresh, complete, expected, same = "", rules }) => {
    const rows = stubs(current).map(({ id }) => row(id));
    const freshRows = new Map(
      fresh
        .split(" ")
        .filter(Boolean)
        .map((entry) => {
          const id = entry.replace("*", "");
          return [id, row(id, entry.endsWith("*") ? { subject: `${id} again`, date: new Date(5) } : {})];
        }),
    );
    const merged = mergeListing(rows, { stubs: stubs(listed), fresh: freshRows, complete, ...rules });
    expect(ids(merged)).toEqual(expected.split(" "));
    for (const id of same.split(" ").filter(Boolean)) {
      expect(merged.find((r) => r.id === id)).toBe(rows.find((r) => r.id === id));
    }
    if (expected === current && same === current) expect(merged).toBe(rows);
  });

  it("takes a changed row's new content: subject, date, sender, snippet", () => {
    const merged = mergeListing([row("a"), row("b")], {
      stubs: stubs("b a"),
      fresh: new Map([["b", row("b", { subject: "Re: b", snippet: "new", date: new Date(9) })]]),
      complete: true,
    });
    expect(merged[0]).toMatchObject({ id: "b", subject: "Re: b", snippet: "new", date: new Date(9) });
  });

  it("applies local changes the server does not show yet to fresh rows", () => {
    const merged = mergeListing([row("a", { starred: true })], {
      stubs: stubs("a"),
      fresh: new Map([["a", row("a", { starred: false, snippet: "newer" })]]),
      complete: true,
      applyLocal: (r) => ({ ...r, starred: true }),
    });
    expect(merged[0]).toMatchObject({ starred: true, snippet: "newer" });
  });
});

describe("answeredRows", () => {
  const shown = stubs("a b c d e").map(({ id }) => row(id));
  const fresh = new Map([["n", row("n")], ["c", row("c", { subject: "c again" })]]);

  it.each([
    ["the first rows, fresh ones as read now", "n a b c d", 3, "n a b", ""],
    ["a fresh row in place of the one shown", "a c e", 3, "a c e", "c"],
    ["rows from deep in the list", "e d", 2, "e d", ""],
    ["threads with no row left out, later ones taking their place", "x a y b c", 3, "a b c", "c"],
    ["no more than listed", "a b", 5, "a b", ""],
    ["nothing for no stubs", "", 3, "", ""],
  ])("gives %s", (_, listed, count, expected, freshIds) => {
    const rows = answeredRows(stubs(listed), fresh, shown, count);
    expect(ids(rows)).toEqual(expected.split(" ").filter(Boolean));
    for (const r of rows) expect(r).toBe(freshIds.split(" ").includes(r.id) || r.id === "n" ? fresh.get(r.id) : shown.find((s) => s.id === r.id));
  });
});
