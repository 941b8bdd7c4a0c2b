import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createUndoHistory, NOTHING_TO_UNDO, TOAST_MS } from "./undoHistory";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("undo history", () => {
  it("takes changes back newest first, each once, and says when none is left", async () => {
    const history = createUndoHistory();
    const undone: string[] = [];
    for (const name of ["archive", "star", "label"]) {
      history.record({ text: name, undo: () => (undone.push(name), `undid ${name}`) });
    }
    await history.undo();
    expect(history.toast.value).toMatchObject({ text: "undid label", undoable: true });
    await history.undo();
    await history.undo();
    expect(history.toast.value).toMatchObject({ text: "undid archive", undoable: false });
    await history.undo();
    expect(undone).toEqual(["label", "star", "archive"]);
    expect(history.toast.value?.text).toBe(NOTHING_TO_UNDO);
  });

  it("keeps at least twenty changes and forgets the oldest beyond its depth", async () => {
    const history = createUndoHistory(20);
    const undone: number[] = [];
    for (let n = 0; n < 25; n++) history.record({ text: `change ${n}`, undo: () => (undone.push(n), "ok") });
    for (let n = 0; n < 21; n++) await history.undo();
    expect(undone).toEqual([...Array(20).keys()].map((n) => 24 - n));
  });

  it("shows the toast for eight seconds and a newer toast replaces it", () => {
    const history = createUndoHistory();
    history.record({ text: "Archived", undo: () => "" });
    vi.advanceTimersByTime(TOAST_MS - 1);
    history.tell("Marked as unread");
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(history.toast.value?.text).toBe("Marked as unread");
    vi.advanceTimersByTime(1);
    expect(history.toast.value).toBeNull();
  });

  it("reports an undo that failed", async () => {
    const history = createUndoHistory();
    history.record({ text: "Archived", undo: () => Promise.reject(new Error("check your connection")) });
    await history.undo();
    expect(history.toast.value?.text).toBe("Couldn't undo — check your connection");
  });

  it("keeps a toast for the time its entry asks, and forgets a withdrawn entry and its toast", async () => {
    const history = createUndoHistory();
    const undone: string[] = [];
    history.record({ text: "Archived", undo: () => (undone.push("archive"), "Unarchived") });
    const held = { text: "Sending…", undo: () => (undone.push("send"), "Sending undone"), toastMs: 30_000 };
    history.record(held);
    vi.advanceTimersByTime(TOAST_MS);
    expect(history.toast.value?.text).toBe("Sending…");
    history.withdraw(held);
    expect(history.toast.value).toBeNull();
    await history.undo();
    expect(undone).toEqual(["archive"]);
  });

  it("leaves another entry's toast when withdrawing one that no longer shows", () => {
    const history = createUndoHistory();
    const held = { text: "Sending…", undo: () => "Sending undone" };
    history.record(held);
    history.record({ text: "Archived", undo: () => "" });
    history.withdraw(held);
    expect(history.toast.value?.text).toBe("Archived");
  });
});
