import { describe, expect, it } from "vitest";
import { mergeListing, type Listing, type ThreadSummary } from "./threadRows";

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

const cases: Case[] = [
  { name: "nothing changed", current: "a b c", listed: "a b c", fresh: "a b c", complete: true, expected: "a b c", same: "a b c" },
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
