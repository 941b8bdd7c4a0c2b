import { describe, expect, it } from "vitest";
import { mergeRows, type ThreadSummary } from "./threadRows";

function ids(rows: readonly { id: string }[]): string[] {
  return rows.map((row) => row.id);
}

describe("mergeRows", () => {
  const row = (id: string, unread = false): ThreadSummary => ({
    id,
    subject: id,
    sender: { name: id, email: id },
    snippet: id,
    date: new Date(0),
    unread,
    starred: false,
  });

  it("never duplicates a row that the fresh page lists twice", () => {
    const current = [row("a")];
    expect(ids(mergeRows(current, [row("a"), row("b"), row("b")]))).toEqual(["a", "b"]);
  });
});
