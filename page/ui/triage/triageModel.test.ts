import { signal } from "@preact/signals";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GmailLabel } from "../../data/gmail";
import { inverseChange, leavesView, type LabelChange } from "../../data/labelChange";
import type { ChangeReceipt } from "../../data/threadChanges";
import type { ThreadSummary } from "../../data/threadRows";
import type { MailboxStore } from "../services";
import { createTriageModel } from "./triageModel";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const row = (id: string, extra: Partial<ThreadSummary> = {}): ThreadSummary => ({
  id,
  subject: `Subject ${id}`,
  sender: { name: id, email: `${id}@example.org` },
  snippet: "",
  date: new Date(0),
  unread: false,
  starred: false,
  ...extra,
});

const LABELS: GmailLabel[] = [{ id: "Label_1", name: "Receipts", type: "user" }];

// A store that applies changes at once and answers each as `outcome` says.
function triageStore(ids: string[], outcome: () => boolean = () => true) {
  const threads = signal<readonly ThreadSummary[]>(ids.map((id) => row(id)));
  const labelsOf = new Map(ids.map((id) => [id, ["INBOX"]]));
  const sent: [string[], LabelChange][] = [];
  const store = {
    threads,
    labels: signal(LABELS),
    activeLabel: signal("INBOX"),
    archiveThreads: (changed: readonly string[]) => store.changeLabels(changed, { add: [], remove: ["INBOX"] }),
    trashThreads: (changed: readonly string[]) => store.changeLabels(changed, { add: ["TRASH"], remove: [] }),
    labelIdsOf: (id: string) => labelsOf.get(id) ?? [],
    changeLabels(changed: readonly string[], change: LabelChange): ChangeReceipt {
      sent.push([[...changed], change]);
      const removed = leavesView("INBOX", change)
        ? threads.peek().flatMap((r, index) => (changed.includes(r.id) ? [{ row: r, index }] : []))
        : [];
      threads.value = threads.peek().filter((r) => !removed.some((place) => place.row.id === r.id));
      return { ids: [...changed], change, label: "INBOX", removed, settled: Promise.resolve(outcome()) };
    },
    async revertChange(receipt: ChangeReceipt) {
      sent.push([[...receipt.ids], inverseChange(receipt.change)]);
      const list = threads.peek().slice();
      for (const place of receipt.removed) list.splice(place.index, 0, place.row);
      threads.value = list;
    },
    createLabel: async (name: string) => ({ id: "Label_9", name, type: "user" as const }),
  };
  return { store: store as unknown as MailboxStore, threads, sent, labelsOf };
}

function setUp(ids = ["a", "b", "c", "d"], outcome?: () => boolean) {
  const fixture = triageStore(ids, outcome);
  const cursor = { selectedIndex: signal(0), openThreadId: signal<string | null>(null) };
  const triage = createTriageModel(fixture.store, cursor);
  const shown = () => fixture.threads.value.map((r) => r.id);
  return { ...fixture, cursor, triage, shown };
}

describe("triage", () => {
  it("archives the picked threads in one change, says how many, and undo puts them back with the cursor on the first", async () => {
    const { triage, cursor, sent, shown } = setUp();
    triage.toggleSelection();
    cursor.selectedIndex.value = 2;
    triage.toggleSelection();
    triage.archive();
    expect(sent).toEqual([[["a", "c"], { add: [], remove: ["INBOX"] }]]);
    expect(shown()).toEqual(["b", "d"]);
    expect(triage.history.toast.value?.text).toBe("2 conversations archived");
    expect(triage.checked.value.size).toBe(0);
    cursor.selectedIndex.value = 1;
    triage.undo();
    await vi.runAllTimersAsync();
    expect(shown()).toEqual(["a", "b", "c", "d"]);
    expect(cursor.selectedIndex.value).toBe(0);
    expect(sent[1]).toEqual([["a", "c"], { add: ["INBOX"], remove: [] }]);
  });

  it("undoes changes newest first", async () => {
    const { triage, sent } = setUp();
    triage.markUnread();
    triage.toggleStar();
    triage.undo();
    await vi.runAllTimersAsync();
    triage.undo();
    await vi.runAllTimersAsync();
    expect(sent.map(([, change]) => change)).toEqual([
      { add: ["UNREAD"], remove: [] },
      { add: ["STARRED"], remove: [] },
      { add: [], remove: ["STARRED"] },
      { add: [], remove: ["UNREAD"] },
    ]);
  });

  it("says so when the change to undo had failed, and sends nothing", async () => {
    const { triage, sent } = setUp(undefined, () => false);
    triage.reportSpam();
    triage.undo();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toHaveLength(1);
    expect(triage.history.toast.value?.text).toMatch(/did not reach the server/);
  });

  it("marks unread from the reader and goes back to the list", () => {
    const { triage, cursor, sent } = setUp();
    cursor.openThreadId.value = "b";
    triage.markUnread();
    expect(sent).toEqual([[["b"], { add: ["UNREAD"], remove: [] }]]);
    expect(cursor.openThreadId.value).toBeNull();
    expect(triage.history.toast.value?.text).toBe("Marked as unread");
  });

  it("toggles a label that every picked thread has off, and one that some lack on", () => {
    const { triage, sent, labelsOf } = setUp();
    labelsOf.set("a", ["INBOX", "Label_1"]);
    triage.openLabelPicker();
    expect(triage.labelPresence("Label_1")).toBe("all");
    triage.pickLabel("Label_1");
    triage.selectAll();
    triage.openLabelPicker();
    expect(triage.labelPresence("Label_1")).toBe("some");
    triage.pickLabel("Label_1");
    expect(sent).toEqual([
      [["a"], { add: [], remove: ["Label_1"] }],
      [["a", "b", "c", "d"], { add: ["Label_1"], remove: [] }],
    ]);
    expect(triage.history.toast.value?.text).toBe("4 conversations added to Receipts");
  });

  it("moves to a label out of the view's own label", () => {
    const { triage, sent, shown } = setUp();
    triage.openMovePicker();
    triage.pickLabel("Label_1");
    expect(sent).toEqual([[["a"], { add: ["Label_1"], remove: ["INBOX"] }]]);
    expect(shown()).toEqual(["b", "c", "d"]);
    expect(triage.picker.value).toBeNull();
    expect(triage.history.toast.value?.text).toBe("Moved to Receipts");
  });

  it("creates a label from the picker and applies it", async () => {
    const { triage, sent } = setUp();
    triage.openLabelPicker();
    triage.createLabel("Travel");
    await vi.runAllTimersAsync();
    expect(sent).toEqual([[["a"], { add: ["Label_9"], remove: [] }]]);
  });

  it("extends the selection with the cursor and keeps only listed threads", () => {
    const { triage, cursor, threads } = setUp();
    triage.extendSelectionDown();
    triage.extendSelectionDown();
    expect([...triage.checked.value]).toEqual(["a", "b", "c"]);
    expect(cursor.selectedIndex.value).toBe(2);
    threads.value = threads.value.filter((r) => r.id !== "b");
    expect([...triage.checked.value]).toEqual(["a", "c"]);
    triage.selectNone();
    expect(triage.checked.value.size).toBe(0);
  });

  it("marks the thread at hand important and not important, each with its toast and undo", async () => {
    const { triage, sent, shown } = setUp();
    triage.markImportant();
    expect(triage.history.toast.value?.text).toBe("Marked as important");
    triage.selectAll();
    triage.markNotImportant();
    expect(triage.history.toast.value?.text).toBe("4 conversations marked as not important");
    triage.undo();
    await vi.runAllTimersAsync();
    expect(sent).toEqual([
      [["a"], { add: ["IMPORTANT"], remove: [] }],
      [["a", "b", "c", "d"], { add: [], remove: ["IMPORTANT"] }],
      [["a", "b", "c", "d"], { add: ["IMPORTANT"], remove: [] }],
    ]);
    expect(shown()).toEqual(["a", "b", "c", "d"]);
  });

  it("selects the loaded threads of a kind, replacing the selection", () => {
    const { triage, threads } = setUp();
    threads.value = threads.value.map((r) => (r.id === "b" || r.id === "d" ? { ...r, unread: true } : r));
    triage.toggleSelection();
    triage.selectWhere("unread");
    expect([...triage.checked.value]).toEqual(["b", "d"]);
    triage.selectWhere("starred");
    expect(triage.checked.value.size).toBe(0);
    triage.selectWhere("toString");
    expect(triage.checked.value.size).toBe(0);
  });

  // y takes away the label that lists the thread in the view; Gmail's "remove label".
  it.each<[string, [string[], LabelChange][], string | undefined]>([
    ["INBOX", [[["a"], { add: [], remove: ["INBOX"] }]], "Archived"],
    ["CATEGORY_SOCIAL", [[["a"], { add: [], remove: ["INBOX"] }]], "Archived"],
    ["Label_1", [[["a"], { add: [], remove: ["Label_1"] }]], "Removed from Receipts"],
    ["STARRED", [[["a"], { add: [], remove: ["STARRED"] }]], "Unstarred"],
    ["IMPORTANT", [[["a"], { add: [], remove: ["IMPORTANT"] }]], "Marked as not important"],
    ["SENT", [], undefined],
    ["ALL_MAIL", [], undefined],
    ["TRASH", [], undefined],
  ])("y in %s", (view, expected, toast) => {
    const { triage, sent, store } = setUp();
    (store.activeLabel as ReturnType<typeof signal<string>>).value = view;
    triage.removeFromView();
    expect(sent).toEqual(expected);
    expect(triage.history.toast.value?.text).toBe(toast);
  });

  it("goes to the label chosen in the go-to picker, with no thread needed", () => {
    const gone: string[] = [];
    const fixture = triageStore([]);
    const triage = createTriageModel(fixture.store, { selectedIndex: signal(0), openThreadId: signal(null) }, (id) => gone.push(id));
    triage.openGoToPicker();
    expect(triage.picker.value).toBe("goto");
    triage.pickLabel("Label_1");
    expect(gone).toEqual(["Label_1"]);
    expect(triage.picker.value).toBeNull();
    expect(fixture.sent).toEqual([]);
  });
});
