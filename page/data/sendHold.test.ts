import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createSendHold } from "./sendHold";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function recorder() {
  const sent: string[] = [];
  const send = (name: string, result: () => Promise<void> = async () => {}) => () => {
    sent.push(name);
    return result();
  };
  return { sent, send };
}

describe("send hold", () => {
  it("sends when the delay is over, not before, and counts the message until its send answered", async () => {
    const hold = createSendHold();
    const { sent, send } = recorder();
    const held = hold.hold(send("a"), 5_000);
    expect(hold.pending.value).toBe(1);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual(["a"]);
    await expect(held.outcome).resolves.toBe("sent");
    expect(hold.pending.value).toBe(0);
    expect(held.undo()).toBe(false);
  });

  it("undo takes the message back: never sent, no longer pending", async () => {
    const hold = createSendHold();
    const { sent, send } = recorder();
    const held = hold.hold(send("a"), 5_000);
    expect(held.undo()).toBe(true);
    expect(held.undo()).toBe(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sent).toEqual([]);
    await expect(held.outcome).resolves.toBe("undone");
    expect(hold.pending.value).toBe(0);
  });

  it("sends at once with no delay, and an undo is then too late", async () => {
    const hold = createSendHold();
    const { sent, send } = recorder();
    const held = hold.hold(send("a"), 0);
    expect(held.undo()).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual(["a"]);
    await expect(held.outcome).resolves.toBe("sent");
  });

  it("flush sends every held message now and answers when all have answered, failures too", async () => {
    const hold = createSendHold();
    const { sent, send } = recorder();
    let finish!: () => void;
    const slow = hold.hold(send("slow", () => new Promise<void>((resolve) => (finish = resolve))), 30_000);
    const failing = hold.hold(send("failing", () => Promise.reject(new Error("offline"))), 5_000);
    const undone = hold.hold(send("undone"), 5_000);
    undone.undo();
    let flushed = false;
    const flushing = hold.flush().then(() => (flushed = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual(["slow", "failing"]);
    await expect(failing.outcome).rejects.toThrow("offline");
    expect([flushed, hold.pending.value]).toEqual([false, 1]);
    finish();
    await flushing;
    await expect(slow.outcome).resolves.toBe("sent");
    expect(hold.pending.value).toBe(0);
    // Their timers are gone: nothing is sent twice.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sent).toEqual(["slow", "failing"]);
  });
});
