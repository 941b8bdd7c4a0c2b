import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, row } from "../testing/serviceDoubles";
import { BURST_LONGEST_MS, BURST_QUIET_MS, createNewMailNotifier } from "./newMailNotifier";

const at = (ms: number) => new Date(1_700_000_000_000 + ms);

function setUp(options: { focused?: boolean; enabled?: boolean } = {}) {
  const bridge = new FakeBridge();
  bridge.autoAnswer.set("show_notification", () => null);
  const state = { focused: options.focused ?? false, enabled: options.enabled ?? true };
  const win = new EventTarget();
  const activated: (string | null)[] = [];
  const notifier = createNewMailNotifier({
    invoke: bridge.invoke,
    listen: bridge.listen,
    enabled: () => state.enabled,
    focused: () => state.focused,
    window: win,
    onActivate: (id) => activated.push(id),
    now: () => Date.now(),
  });
  const shown = () => bridge.calls.filter((c) => c.name === "show_notification").map((c) => c.args);
  return { bridge, state, win, activated, notifier, shown };
}

const start = [row("old", { date: at(0), unread: true })];
const ada = row("a1", { date: at(10), unread: true, sender: { name: "Ada Lovelace", email: "ada@example.org" }, subject: "Tea" });
const grace = row("g1", { date: at(11), unread: true, sender: { name: "Grace Hopper", email: "" }, subject: "Bugs" });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("new mail notifier", () => {
  it("says nothing about what the inbox held at start", async () => {
    const t = setUp();
    t.notifier.inboxRows([ada, grace]);
    await vi.advanceTimersByTimeAsync(BURST_LONGEST_MS);
    expect(t.shown()).toEqual([]);
  });

  it("shows one arrival with its sender and subject once the burst is over", async () => {
    const t = setUp();
    t.notifier.inboxRows(start);
    t.notifier.inboxRows([ada, ...start]);
    await vi.advanceTimersByTimeAsync(BURST_QUIET_MS - 1);
    expect(t.shown()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.shown()).toEqual([{ title: "Ada Lovelace", body: "Tea", threadId: "a1" }]);
  });

  it("says nothing when refreshes of a long inbox (more rows than it keeps otherwise) change nothing, and still shows what arrives", async () => {
    const t = setUp();
    const loaded = Array.from({ length: 8000 }, (_, i) => row(`t${i}`, { date: at(-i), unread: i % 3 === 0 }));
    t.notifier.inboxRows(loaded);
    t.notifier.inboxRows([...loaded]);
    t.notifier.inboxRows(loaded);
    await vi.advanceTimersByTimeAsync(BURST_LONGEST_MS);
    expect(t.shown()).toEqual([]);
    t.notifier.inboxRows([ada, ...loaded]);
    await vi.advanceTimersByTimeAsync(BURST_LONGEST_MS);
    expect(t.shown()).toEqual([{ title: "Ada Lovelace", body: "Tea", threadId: "a1" }]);
  });

  it("gathers arrivals of refreshes close together into one notice", async () => {
    const t = setUp();
    t.notifier.inboxRows(start);
    t.notifier.inboxRows([ada, ...start]);
    await vi.advanceTimersByTimeAsync(BURST_QUIET_MS / 2);
    t.notifier.inboxRows([grace, ada, ...start]);
    await vi.advanceTimersByTimeAsync(BURST_QUIET_MS);
    expect(t.shown()).toEqual([{ title: "2 new messages", body: "Grace Hopper, Ada Lovelace" }]);
  });

  it("ends a burst that goes on and on after its longest time", async () => {
    const t = setUp();
    t.notifier.inboxRows(start);
    const rows = [...start];
    for (let i = 0; i < 10; i++) {
      rows.unshift(row(`n${i}`, { date: at(100 + i), unread: true }));
      t.notifier.inboxRows([...rows]);
      await vi.advanceTimersByTimeAsync(BURST_QUIET_MS - 500);
    }
    const [first] = t.shown() as { title: string }[];
    expect(first?.title).toMatch(/^\d+ new messages$/);
    expect(Number(first!.title.split(" ")[0])).toBeLessThan(10);
  });

  it.each([
    ["the window has the focus", { focused: true }],
    ["the setting is off", { enabled: false }],
  ])("shows nothing while %s, and those threads stay seen", async (_, options) => {
    const t = setUp(options);
    t.notifier.inboxRows(start);
    t.notifier.inboxRows([ada, ...start]);
    await vi.advanceTimersByTimeAsync(BURST_LONGEST_MS);
    t.state.focused = false;
    t.state.enabled = true;
    t.notifier.inboxRows([ada, ...start]);
    await vi.advanceTimersByTimeAsync(BURST_LONGEST_MS);
    expect(t.shown()).toEqual([]);
  });

  it("drops a burst when the user comes back to the window before it shows", async () => {
    const t = setUp();
    t.notifier.inboxRows(start);
    t.notifier.inboxRows([ada, ...start]);
    t.state.focused = true;
    t.win.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(BURST_LONGEST_MS);
    expect(t.shown()).toEqual([]);
  });

  it("shows nothing for a thread read or archived elsewhere", async () => {
    const t = setUp();
    t.notifier.inboxRows(start);
    t.notifier.inboxRows([{ ...ada, unread: false }, ...start]);
    t.notifier.inboxRows(start);
    await vi.advanceTimersByTimeAsync(BURST_LONGEST_MS);
    expect(t.shown()).toEqual([]);
  });

  it("hands a click on the notification to the page, and stops listening when disposed", async () => {
    const t = setUp();
    await vi.advanceTimersByTimeAsync(0);
    t.bridge.emit("notification-activated", { threadId: "a1" });
    t.bridge.emit("notification-activated", { threadId: null });
    expect(t.activated).toEqual(["a1", null]);
    t.notifier.dispose();
    t.bridge.emit("notification-activated", { threadId: "a1" });
    expect(t.activated).toEqual(["a1", null]);
  });

  it("wants the inbox read behind another label only while it could show something", () => {
    const t = setUp();
    expect(t.notifier.wanted()).toBe(true);
    t.state.focused = true;
    expect(t.notifier.wanted()).toBe(false);
    t.state.focused = false;
    t.state.enabled = false;
    expect(t.notifier.wanted()).toBe(false);
  });
});
