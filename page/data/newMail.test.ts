import { describe, expect, it } from "vitest";
import { row } from "../testing/serviceDoubles";
import { findArrivals, markSeen, noticeFor, SEEN_THREADS_LIMIT } from "./newMail";

const at = (ms: number) => new Date(1_700_000_000_000 + ms);

describe("findArrivals", () => {
  const seen = markSeen(new Map(), [row("a", { date: at(10), unread: true }), row("b", { date: at(5) })]);

  it.each([
    ["a thread new to the inbox, unread", row("c", { date: at(20), unread: true }), true],
    ["a thread new to the inbox, read elsewhere", row("c", { date: at(20), unread: false }), false],
    ["a seen thread with a newer message", row("b", { date: at(30), unread: true }), true],
    ["a seen thread, unchanged and unread", row("a", { date: at(10), unread: true }), false],
    ["a seen thread with an older date (moved back)", row("a", { date: at(1), unread: true }), false],
  ])("%s: %s", (_, candidate, arrived) => {
    expect(findArrivals(seen, [candidate]).map((r) => r.id)).toEqual(arrived ? [candidate.id] : []);
  });

  it("remembers a thread that left the first page, so its return without new mail is no arrival", () => {
    let state = markSeen(new Map(), [row("a", { date: at(1), unread: true })]);
    state = markSeen(state, [row("b", { date: at(2) })]);
    expect(findArrivals(state, [row("a", { date: at(1), unread: true })])).toEqual([]);
  });

  it("keeps the most recently seen threads when over its bound, and every thread of the last rows", () => {
    const old = Array.from({ length: SEEN_THREADS_LIMIT }, (_, i) => row(`o${i}`, { date: at(i) }));
    const state = markSeen(markSeen(new Map(), old), [row("n0", { date: at(9000) }), row("o7", { date: at(7) })]);
    expect(state.size).toBe(SEEN_THREADS_LIMIT);
    expect(["o0", "o1", "o2", "o7", "o8", "n0"].map((id) => state.has(id))).toEqual([false, true, true, true, true, true]);
  });

  it("finds no arrivals in a range loaded past its bound that did not change", () => {
    const many = Array.from({ length: SEEN_THREADS_LIMIT + 1000 }, (_, i) => row(`t${i}`, { date: at(-i), unread: i % 2 === 0 }));
    const state = markSeen(new Map(), many);
    expect(state.size).toBe(many.length);
    expect(findArrivals(state, many)).toEqual([]);
    expect(findArrivals(markSeen(state, many), [row("new", { date: at(1), unread: true }), ...many]).map((r) => r.id)).toEqual(["new"]);
  });
});

describe("noticeFor", () => {
  it("names the sender over the subject for one message, and opens its thread", () => {
    expect(noticeFor([row("18c2f", { sender: { name: "Ada Lovelace", email: "ada@example.org" }, subject: "Tea at 4" })])).toEqual({
      title: "Ada Lovelace",
      body: "Tea at 4",
      threadId: "18c2f",
    });
  });

  it("falls back to the address, and leaves out an id the host would refuse", () => {
    expect(noticeFor([row("a/b", { sender: { name: "", email: "ada@example.org" }, subject: "Hi" })])).toEqual({
      title: "ada@example.org",
      body: "Hi",
    });
  });

  it.each([
    [["Ada", "Grace"], "Ada, Grace"],
    [["Ada", "Ada", "Grace"], "Ada, Grace"],
    [["Ada", "Grace", "Edsger", "Barbara", "Alan"], "Ada, Grace, Edsger and 2 more"],
  ])("counts a burst of %j and names its senders", (names, body) => {
    // Each row older than the one before: the notice names senders newest first,
    // and default dates ("now" when made) reorder the burst when the clock ticks.
    const burst = names.map((name, i) => row(`t${i}`, { sender: { name, email: "" }, date: at(-i) }));
    expect(noticeFor(burst)).toEqual({ title: `${names.length} new messages`, body });
  });

  it("names the senders newest first, whatever order the rows come in", () => {
    const burst = [row("old", { sender: { name: "Ada", email: "" }, date: at(1) }), row("new", { sender: { name: "Grace", email: "" }, date: at(2) })];
    expect(noticeFor(burst)?.body).toBe("Grace, Ada");
  });

  it("bounds the texts to what the host takes", () => {
    const notice = noticeFor([row("a", { sender: { name: "é".repeat(300), email: "" }, subject: "x".repeat(2000) })])!;
    expect([...notice.title]).toHaveLength(200);
    expect(notice.title.endsWith("…")).toBe(true);
    expect([...notice.body]).toHaveLength(1000);
  });

  it("has nothing to say without arrivals", () => {
    expect(noticeFor([])).toBeUndefined();
  });
});
