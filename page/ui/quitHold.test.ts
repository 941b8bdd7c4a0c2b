import { signal } from "@preact/signals";
import { describe, expect, it } from "vitest";
import { FakeBridge } from "../testing/serviceDoubles";
import { createWorkSet, holdQuitWhilePending } from "./quitHold";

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
    finish();
    await settle();
    expect(bridge.names()).toEqual(["hold_quit", "release_quit"]);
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
