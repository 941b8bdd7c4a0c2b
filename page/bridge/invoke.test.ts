import { describe, expect, it } from "vitest";
import { CALL_EVENT, HOST_EVENT, REPLY_EVENT, createBridge } from "./invoke";

// A stand-in for the host's bridge world on a private event target: it
// records calls and answers them when told to.
function fakeHost() {
  const target = new EventTarget();
  const calls: Record<string, unknown>[] = [];
  target.addEventListener(CALL_EVENT, (event) => calls.push(JSON.parse((event as CustomEvent).detail as string)));
  const reply = (id: unknown, ok: boolean, value: unknown) =>
    target.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: JSON.stringify({ id, ok, value }) }));
  const emit = (event: string, payload: unknown) =>
    target.dispatchEvent(new CustomEvent(HOST_EVENT, { detail: JSON.stringify({ event, payload }) }));
  // Acknowledges every listen/unlisten call still unanswered.
  const ackSubscriptions = () => {
    for (const call of calls.splice(0)) {
      if (call.kind === "listen" || call.kind === "unlisten") reply(call.id, true, null);
    }
  };
  return { target, calls, reply, emit, ackSubscriptions, bridge: createBridge(target) };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("invoke", () => {
  it("sends the command with its argument object and resolves with the decoded result", async () => {
    const host = fakeHost();
    const answer = host.bridge.invoke("start_imap_idle", { email: "a@example.com" });
    expect(host.calls).toEqual([{ kind: "invoke", id: 1, cmd: "start_imap_idle", args: { email: "a@example.com" } }]);
    host.reply(1, true, null);
    await expect(answer).resolves.toBeNull();
  });

  it("sends an omitted argument object as an empty one", () => {
    const host = fakeHost();
    void host.bridge.invoke("is_authenticated");
    expect(host.calls[0].args).toEqual({});
  });

  it("rejects with the host's error text as a plain string", async () => {
    const host = fakeHost();
    const answer = host.bridge.invoke("get_access_token");
    host.reply(1, false, "Not authenticated");
    const reason = await answer.catch((error: unknown) => error);
    expect(reason).toBe("Not authenticated");
    expect(reason).not.toBeInstanceOf(Error);
  });

  it("matches answers to calls by id, in whatever order they come", async () => {
    const host = fakeHost();
    const first = host.bridge.invoke("get_access_token");
    const second = host.bridge.invoke("get_access_token");
    const settled: string[] = [];
    void first.then((value) => settled.push(`first:${value}`));
    void second.then((value) => settled.push(`second:${value}`));
    host.reply(2, true, "token-b");
    await flush();
    host.reply(1, true, "token-a");
    await flush();
    expect(settled).toEqual(["second:token-b", "first:token-a"]);
  });

  it("ignores replies to calls it did not make, such as the link rule's", async () => {
    const host = fakeHost();
    const answer = host.bridge.invoke("get_client_id");
    host.reply("link:1", false, "refused");
    host.reply(99, true, "stray");
    host.reply(1, true, "client");
    await expect(answer).resolves.toBe("client");
  });
});

describe("listen", () => {
  it("delivers each emission to every subscriber of the name with its subscription id", async () => {
    const host = fakeHost();
    const seen: unknown[] = [];
    const first = host.bridge.listen("mail-changed", (event) => seen.push(["a", event]));
    const second = host.bridge.listen("mail-changed", (event) => seen.push(["b", event]));
    const other = host.bridge.listen("auth-complete", (event) => seen.push(["c", event]));
    expect(host.calls.map((call) => [call.kind, call.event, call.subscription])).toEqual([
      ["listen", "mail-changed", 1],
      ["listen", "mail-changed", 2],
      ["listen", "auth-complete", 3],
    ]);
    host.ackSubscriptions();
    await Promise.all([first, second, other]);

    host.emit("mail-changed", null);
    expect(seen).toEqual([
      ["a", { event: "mail-changed", payload: null, id: 1 }],
      ["b", { event: "mail-changed", payload: null, id: 2 }],
    ]);
  });

  it("after one unsubscribes only the other receives, and the host is told", async () => {
    const host = fakeHost();
    const seen: string[] = [];
    const subscribing = [
      host.bridge.listen("auth-complete", () => seen.push("a")),
      host.bridge.listen("auth-complete", () => seen.push("b")),
    ];
    host.ackSubscriptions();
    const [unsubscribeA] = await Promise.all(subscribing);
    unsubscribeA();
    // Removed from the page's table at once, before the host answers.
    host.emit("auth-complete", true);
    expect(seen).toEqual(["b"]);
    expect(host.calls).toEqual([{ kind: "unlisten", event: "auth-complete", subscription: 1, id: 3 }]);
    unsubscribeA();
    expect(host.calls).toHaveLength(1);
  });

  it("drops an emission nobody subscribed to, and does not replay it later", async () => {
    const host = fakeHost();
    host.emit("mail-changed", null);
    const seen: unknown[] = [];
    const subscribed = host.bridge.listen("mail-changed", (event) => seen.push(event.payload));
    host.ackSubscriptions();
    await subscribed;
    expect(seen).toEqual([]);
  });

  it("keeps delivering to other handlers when one throws", async () => {
    const host = fakeHost();
    const seen: string[] = [];
    const subscribing = [
      host.bridge.listen("mail-changed", () => {
        throw new Error("boom");
      }),
      host.bridge.listen("mail-changed", () => seen.push("ok")),
    ];
    host.ackSubscriptions();
    await Promise.all(subscribing);
    const original = console.error;
    console.error = () => undefined;
    try {
      host.emit("mail-changed", null);
    } finally {
      console.error = original;
    }
    expect(seen).toEqual(["ok"]);
  });

  it("rejects with the host's text and forgets the handler when the host refuses", async () => {
    const host = fakeHost();
    const seen: unknown[] = [];
    const subscribed = host.bridge.listen("mail-changed", (event) => seen.push(event));
    host.reply(1, false, "bridge refused");
    await expect(subscribed).rejects.toBe("bridge refused");
    host.emit("mail-changed", null);
    expect(seen).toEqual([]);
  });
});
