import { describe, expect, it } from "vitest";
import { row } from "../testing/serviceDoubles";
import { createSeenInbox, findArrivals, markSeen, noticeFor, SEEN_THREADS_LIMIT } from "./newMail";
import type { ThreadSummary } from "./threadRows";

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

describe("createSeenInbox", () => {
  const inbox = (count: number) => Array.from({ length: count }, (_, i) => row(`t${i}`, { date: at(-i), unread: i % 2 === 0 }));
  const moveUp = (rows: ThreadSummary[], index: number, changed: Partial<ThreadSummary>) => [
    { ...rows[index]!, ...changed },
    ...rows.filter((_, i) => i !== index),
  ];
  // Each step's rows are made from the step before; the same objects where a refresh kept them.
  const steps: [string, (rows: ThreadSummary[]) => ThreadSummary[], string[]][] = [
    ["the same rows", (rows) => rows, []],
    ["a copy of the rows", (rows) => [...rows], []],
    ["a thread far down gains an unread message and moves to the top", (rows) => moveUp(rows, 4000, { date: at(50), unread: true }), ["t4000"]],
    ["a thread far down gains a message read elsewhere", (rows) => moveUp(rows, 4000, { date: at(60), unread: false }), []],
    ["a row far down marked unread again, no newer message", (rows) => rows.map((r, i) => (i === 3001 ? { ...r, unread: true } : r)), []],
    ["a new thread at the top and a row far down gone", (rows) => [row("n1", { date: at(70), unread: true }), ...rows.filter((r) => r.id !== "t2500")], ["n1"]],
    ["the gone row back, unread, with the message seen", (rows) => [...rows.slice(0, 2600), row("t2500", { date: at(-2500), unread: true }), ...rows.slice(2600)], []],
    ["rows out of step everywhere", (rows) => [...rows].reverse(), []],
    ["a new unread thread below them", (rows) => [...rows, row("n2", { date: at(-9000), unread: true })], ["n2"]],
  ];

  it("finds the arrivals findArrivals finds and keeps the threads markSeen keeps, in its order, over a run of refreshes", () => {
    let rows = inbox(SEEN_THREADS_LIMIT - 500);
    const seen = createSeenInbox();
    expect(seen.see(rows).length).toBe(rows.length / 2);
    let reference = markSeen(new Map(), rows);
    for (const [name, change, arrivals] of steps) {
      const next = change(rows);
      expect(seen.see(next).map((r) => r.id), name).toEqual(arrivals);
      expect(findArrivals(reference, next).map((r) => r.id), name).toEqual(arrivals);
      reference = markSeen(reference, next);
      expect([...seen.entries()], name).toEqual([...reference]);
      rows = next;
    }
  });

  it("drops the least recently seen threads no longer listed when over its bound, never a listed one", () => {
    const seen = createSeenInbox();
    const old = inbox(SEEN_THREADS_LIMIT);
    seen.see(old);
    seen.see(old.slice(10));
    seen.see([row("n0", { date: at(1), unread: true }), ...old.slice(10)]);
    const kept = seen.entries();
    expect(kept.size).toBe(SEEN_THREADS_LIMIT);
    expect(["t0", "t1", "t2", "t9", "t10", "n0"].map((id) => kept.has(id))).toEqual([false, true, true, true, true, true]);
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

  it.each([
    ["an emoji ZWJ sequence", "👨‍👩‍👧‍👦", 7],
    ["a letter and its combining marks", "e\u0301\u0323", 3],
    ["a flag", "🇳🇿", 2],
  ])("cuts a long name between characters, never inside %s", (_name, character, points) => {
    // 197 letters, then characters of several code points across the cut at 199.
    const name = "a".repeat(197) + character.repeat(3);
    const notice = noticeFor([row("a", { sender: { name, email: "" }, subject: "Hi" })])!;
    expect([...notice.title].length).toBeLessThanOrEqual(200);
    expect(notice.title).toBe(`${"a".repeat(197)}${character.repeat(Math.floor(2 / points))}…`);
  });

    it("has nothing to say without arrivals", () => {
    expect(noticeFor([])).toBeUndefined();
  });
});
