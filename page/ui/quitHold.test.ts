import { signal } from "@preact/signals";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../testing/serviceDoubles";
import { createWorkSet, holdQuitWhilePending, QUIT_WAIT_RENEW_MS } from "./quitHold";

const settle = async () => {
  for (let i = 0; i < 4; i++) await Promise.resolve();
};

describe("holding the quit while messages wait", () => {
  it("holds from the first waiting message to the last, once each way", async () => {
    const bridge = new FakeBridge();
    bridge.autoAnswer.set("hold_quit", () => null);
    bridge.autoAnswer.set("release_quit", () => null);
    const pending = signal(0);
    const stop = holdQuitWhilePending({ pending, flush: async () => {} }, bridge);
    pending.value = 1;
    pending.value = 2;
    pending.value = 1;
    pending.value = 0;
    expect(bridge.names()).toEqual(["hold_quit", "release_quit"]);
    pending.value = 1;
    stop();
    // Gone with the view: the host is not left waiting.
    expect(bridge.names()).toEqual(["hold_quit", "release_quit", "hold_quit", "release_quit"]);
  });

  it("on quit-requested sends what waits and releases once it has answered", async () => {
    const bridge = new FakeBridge();
    bridge.autoAnswer.set("hold_quit", () => null);
    bridge.autoAnswer.set("release_quit", () => null);
    const pending = signal(1);
    let finish!: () => void;
    let flushes = 0;
    holdQuitWhilePending(
      {
        pending,
        flush: () => {
          flushes++;
          return new Promise<void>((resolve) => (finish = resolve));
        },
      },
      bridge,
    );
    await settle();
    bridge.emit("quit-requested", null);
    await settle();
    expect([flushes, bridge.names()]).toEqual([1, ["hold_quit"]]);
    pending.value = 0;
    finish();
    await settle();
    // Once as the work ended, once more for the quit (the host's idea of the hold may be stale).
    expect(bridge.names()).toEqual(["hold_quit", "release_quit", "release_quit"]);
  });

  it("calls the quit off when work is left after a second finish, and a later quit asks again", async () => {
    const bridge = new FakeBridge();
    for (const name of ["hold_quit", "release_quit", "resume_after_quit"] as const) bridge.autoAnswer.set(name, () => null);
    // A send that failed, whose draft could not be saved: still unfinished after every flush.
    const pending = signal(1);
    let flushes = 0;
    holdQuitWhilePending({ pending, flush: async () => void flushes++ }, bridge);
    await settle();
    bridge.emit("quit-requested", null);
    await settle();
    expect([flushes, bridge.names()]).toEqual([2, ["hold_quit", "resume_after_quit"]]);
    // The user closes again once the network is back: the draft saves, the quit goes ahead.
    bridge.emit("quit-requested", null);
    await settle();
    pending.value = 0;
    await settle();
    expect(flushes).toBe(4);
    expect(bridge.names()).toEqual(["hold_quit", "resume_after_quit", "resume_after_quit", "release_quit"]);
  });

  describe("the host's bound while the page finishes", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it("is renewed every few seconds while the work is under way, and no more after", async () => {
      const bridge = new FakeBridge();
      for (const name of ["hold_quit", "release_quit", "extend_quit_wait"] as const) bridge.autoAnswer.set(name, () => null);
      const pending = signal(1);
      let finish!: () => void;
      holdQuitWhilePending({ pending, flush: () => new Promise<void>((resolve) => (finish = resolve)) }, bridge);
      await settle();
      bridge.emit("quit-requested", null);
      await vi.advanceTimersByTimeAsync(QUIT_WAIT_RENEW_MS * 3 - 1);
      expect(bridge.names().filter((name) => name === "extend_quit_wait")).toHaveLength(2);
      pending.value = 0;
      finish();
      await vi.advanceTimersByTimeAsync(QUIT_WAIT_RENEW_MS * 5);
      expect(bridge.names()).toEqual(["hold_quit", "extend_quit_wait", "extend_quit_wait", "release_quit", "release_quit"]);
    });
  });

  it("counts every piece of work, work under way until it settles, and finishes them all", async () => {
    const work = createWorkSet();
    const sends = signal(2);
    const draftUnsaved = signal(false);
    const flushed: string[] = [];
    work.add({ busy: sends, flush: async () => void flushed.push("sends") });
    const removeDraft = work.add({ busy: draftUnsaved, flush: () => void flushed.push("draft") as undefined });
    expect(work.pending.value).toBe(2);
    draftUnsaved.value = true;
    expect(work.pending.value).toBe(3);
    let settleSave!: () => void;
    work.track(new Promise<void>((resolve) => (settleSave = resolve)));
    expect(work.pending.value).toBe(4);
    // The finish waits for the work under way too.
    let finished = false;
    const finishing = work.flush().then(() => (finished = true));
    await settle();
    expect([flushed, finished]).toEqual([["sends", "draft"], false]);
    settleSave();
    await finishing;
    removeDraft();
    expect(work.pending.value).toBe(2);
  });
});
