import { createDraftSaver, DRAFT_GONE_TEXT, DRAFT_SAVE_DELAY_MS, type DraftSaver, type DraftService } from "./draftSaver";
import { RETRY_FIRST_MS } from "./mailAccess";
import { GmailApiError, NetworkError } from "./mailClient";
import type { OutgoingMessage } from "./mime/outgoingMessage";

const content = (text: string): OutgoingMessage => ({ to: "ann@x.org", subject: "Plan", text });

function service(fail: Partial<Record<keyof DraftService, unknown>> = {}) {
  const calls: string[] = [];
  let next = 1;
  const answer = async (name: keyof DraftService) => {
    if (fail[name] !== undefined) {
      const failure = fail[name];
      delete fail[name];
      throw failure;
    }
  };
  const drafts: DraftService = {
    create: async (message, threadId) => {
      calls.push(`create ${message.text}${threadId ? ` in ${threadId}` : ""}`);
      await answer("create");
      return { id: `r${next++}`, messageId: "m", threadId: threadId ?? "" };
    },
    update: async (id, message) => {
      calls.push(`update ${id} ${message.text}`);
      await answer("update");
      return { id, messageId: "m", threadId: "" };
    },
    send: async (id, message) => {
      calls.push(`send ${id} ${message.text}`);
      await answer("send");
    },
    remove: async (id) => {
      calls.push(`remove ${id}`);
      await answer("remove");
    },
    findSent: async () => false,
    findSaved: async () => undefined,
  };
  return { drafts, calls, fail };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("draft saver", () => {
  // The text stays in the form either way; offline, the saver itself tries again once the
  // network may be back, so the draft is on the service without another keystroke.
  it.each([
    ["no answer (offline)", "is tried again after the back-off", new NetworkError("Load failed"), true],
    ["no token (the host could not reach Google)", "is tried again after the back-off", "Refresh request failed: Could not resolve host", true],
    ["the service's refusal", "waits for the next change", new GmailApiError("Gmail API error: 404 Not Found", 404, "Not Found"), false],
  ])("a save that got %s %s", async (_name, _outcome, failure, retried) => {
    const { drafts, calls } = service({ create: failure });
    const saver = createDraftSaver({ service: drafts });
    saver.edit(content("Hi"));
    await vi.advanceTimersByTimeAsync(DRAFT_SAVE_DELAY_MS);
    expect(saver.state()).toMatchObject({ saved: false, error: expect.any(String) });
    await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
    expect(calls).toEqual(retried ? ["create Hi", "create Hi"] : ["create Hi"]);
    expect(saver.state().saved).toBe(retried);
    saver.dispose();
  });

  it("waits twice as long after each save that got no answer, and stops when disposed", async () => {
    const offline = new NetworkError("Load failed");
    const { drafts, calls, fail } = service({ create: offline });
    const saver = createDraftSaver({ service: drafts });
    saver.edit(content("Hi"));
    await vi.advanceTimersByTimeAsync(DRAFT_SAVE_DELAY_MS);
    fail.create = offline;
    await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
    expect(calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS * 2 - 1);
    expect(calls).toHaveLength(2);
    saver.dispose();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toHaveLength(2);
  });

  it("creates 2 s after the last change, then updates the same draft", async () => {
    const { drafts, calls } = service();
    const saver = createDraftSaver({ service: drafts, threadId: "t1" });
    saver.edit(content("H"));
    await vi.advanceTimersByTimeAsync(1500);
    saver.edit(content("Hi"));
    await vi.advanceTimersByTimeAsync(1999);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual(["create Hi in t1"]);
    saver.edit(content("Hi there"));
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls).toEqual(["create Hi in t1", "update r1 Hi there"]);
    expect(saver.state()).toEqual({ draftId: "r1", saving: false, saved: true });
  });

  it("saves at once on flush, and not again when nothing changed", async () => {
    const { drafts, calls } = service();
    const saver = createDraftSaver({ service: drafts });
    saver.edit(content("a"));
    expect((await saver.flush()).saved).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    await saver.flush();
    expect(calls).toEqual(["create a"]);
  });

  it("makes no draft of an empty form", async () => {
    const { drafts, calls } = service();
    const saver = createDraftSaver({ service: drafts });
    saver.edit({ to: " ", subject: "", text: "\n" });
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls).toEqual([]);
  });

  it("keeps the error of a failed save and saves again on the next change", async () => {
    const { drafts, calls } = service({ create: new Error("Gmail API error: 503 Service Unavailable") });
    const states: string[] = [];
    const saver = createDraftSaver({ service: drafts, onState: (state) => states.push(state.error ?? (state.saving ? "saving" : "ok")) });
    saver.edit(content("a"));
    const after = await saver.flush();
    expect(after).toEqual({ saving: false, saved: false, error: "Gmail API error: 503 Service Unavailable" });
    saver.edit(content("ab"));
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls).toEqual(["create a", "create ab"]);
    expect(saver.state()).toEqual({ draftId: "r1", saving: false, saved: true });
    expect(states.at(-1)).toBe("ok");
  });

  it("sends through the draft, waiting for a save under way, and a retry reuses the draft", async () => {
    const { drafts, calls } = service({ send: new Error("Gmail API error: 500 Internal Server Error") });
    const saver = createDraftSaver({ service: drafts });
    saver.edit(content("a"));
    await vi.advanceTimersByTimeAsync(2000);
    saver.edit(content("final"));
    await expect(saver.send()).rejects.toThrow("500");
    expect(saver.state().draftId).toBe("r1");
    await saver.send();
    expect(calls).toEqual(["create a", "send r1 final", "send r1 final"]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveLength(3);
  });

  it("creates the draft before sending when none was saved, so a retry sends it once", async () => {
    const { drafts, calls } = service({ send: new Error("offline") });
    const saver = createDraftSaver({ service: drafts });
    saver.edit(content("quick"));
    await expect(saver.send()).rejects.toThrow("offline");
    await saver.send();
    expect(calls).toEqual(["create quick", "send r1 quick", "send r1 quick"]);
  });

  it("discards the draft it made, and nothing is saved after", async () => {
    const { drafts, calls } = service();
    const saver = createDraftSaver({ service: drafts, draftId: "r9" });
    saver.edit(content("a"));
    await saver.discard();
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toEqual(["remove r9"]);
  });
});

// A service that keeps its drafts and its Sent, so that the saver meets what a lost answer
// leaves behind: `cut` does the call and loses its answer, `drop` loses the request itself.
function mailbox() {
  const drafts = new Map<string, OutgoingMessage>();
  const sent: OutgoingMessage[] = [];
  const calls: string[] = [];
  const faults = new Map<string, "cut" | "drop">();
  let next = 1;
  const lost = () => new NetworkError("Load failed");
  const gone = () => new GmailApiError("Gmail API error: 404 Not Found: Requested entity was not found.", 404, "Requested entity was not found.");
  const call = async <T>(name: string, line: string, work: () => T): Promise<T> => {
    calls.push(line);
    const fault = faults.get(name);
    faults.delete(name);
    if (fault === "drop") throw lost();
    const value = work();
    if (fault === "cut") throw lost();
    return value;
  };
  const service: DraftService = {
    create: (message) =>
      call("create", `create ${message.text}`, () => {
        const id = `r${next++}`;
        drafts.set(id, message);
        return { id, messageId: "m", threadId: "" };
      }),
    update: (id, message) =>
      call("update", `update ${id} ${message.text}`, () => {
        if (!drafts.has(id)) throw gone();
        drafts.set(id, message);
        return { id, messageId: "m", threadId: "" };
      }),
    send: (id, message) =>
      call("send", `send ${id} ${message.text}`, () => {
        if (!drafts.delete(id)) throw gone();
        sent.push(message);
      }),
    remove: (id) => call("remove", `remove ${id}`, () => void drafts.delete(id)),
    findSent: (messageId) => call("findSent", "findSent", () => sent.some((message) => message.messageId === messageId)),
    findSaved: (messageId) => call("findSaved", "findSaved", () => [...drafts].find(([, message]) => message.messageId === messageId)?.[0]),
  };
  return { service, drafts, sent, calls, faults };
}

describe("draft saver, when an answer was lost or the draft is gone", () => {
  const savedOnce = async (service: DraftService) => {
    const saver = createDraftSaver({ service });
    saver.edit(content("Hi"));
    await saver.flush();
    return saver;
  };

  it("carries one Message-ID in every save and the send", async () => {
    const { service, drafts, sent } = mailbox();
    const saver = await savedOnce(service);
    const first = drafts.get("r1")!.messageId;
    saver.edit(content("Hi there"));
    await saver.flush();
    expect(drafts.get("r1")!.messageId).toBe(first);
    await saver.send();
    expect(first).toMatch(/^<[0-9a-f]{32}@[a-z.-]+>$/);
    expect(sent.map((message) => message.messageId)).toEqual([first]);
  });

  it("a send whose answer was lost: the retry finds the message in Sent and succeeds, sending nothing more", async () => {
    const { service, sent, calls, faults } = mailbox();
    const saver = await savedOnce(service);
    faults.set("send", "cut");
    await expect(saver.send()).rejects.toThrow("Load failed");
    await saver.send();
    expect(calls).toEqual(["create Hi", "send r1 Hi", "send r1 Hi", "findSent"]);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toHaveLength(4);
  });

  it("a send whose answer was lost: the next save (Escape, a quit) finds it in Sent and says it went out", async () => {
    const { service, drafts, sent, calls, faults } = mailbox();
    const saver = await savedOnce(service);
    faults.set("send", "cut");
    await expect(saver.send()).rejects.toThrow("Load failed");
    saver.edit(content("Hi"));
    expect(await saver.flush()).toEqual({ saving: false, saved: true, sent: true });
    expect([drafts.size, sent.length]).toEqual([0, 1]);
    // Sent already: a send answers at once and nothing more is saved.
    await saver.send();
    saver.edit(content("Hi again"));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toEqual(["create Hi", "send r1 Hi", "update r1 Hi", "findSent"]);
  });

  it("a draft gone after a send that did not go out: saved as a new draft, the send left to the user, then sent once", async () => {
    const { service, drafts, sent, calls, faults } = mailbox();
    const saver = await savedOnce(service);
    faults.set("send", "drop");
    await expect(saver.send()).rejects.toThrow("Load failed");
    drafts.delete("r1");
    await expect(saver.send()).rejects.toThrow(DRAFT_GONE_TEXT);
    expect(saver.state()).toEqual({ draftId: "r2", saving: false, saved: true });
    expect([...drafts.keys(), sent.length]).toEqual(["r2", 0]);
    await saver.send();
    expect(calls).toEqual(["create Hi", "send r1 Hi", "send r1 Hi", "findSent", "create Hi", "send r2 Hi"]);
    expect(sent).toHaveLength(1);
  });

  it("a draft deleted elsewhere: the next save makes a new draft of the content, and the send uses it", async () => {
    const { service, drafts, sent, calls } = mailbox();
    const saver = await savedOnce(service);
    drafts.delete("r1");
    saver.edit(content("Hi, more"));
    await vi.advanceTimersByTimeAsync(DRAFT_SAVE_DELAY_MS);
    expect(saver.state()).toEqual({ draftId: "r2", saving: false, saved: true });
    await saver.send();
    expect(calls).toEqual(["create Hi", "update r1 Hi, more", "create Hi, more", "send r2 Hi, more"]);
    expect(sent.map((message) => message.text)).toEqual(["Hi, more"]);
  });

  it("Send on a draft deleted elsewhere sends a new draft of the content, once", async () => {
    const { service, drafts, sent, calls } = mailbox();
    const saver = await savedOnce(service);
    drafts.delete("r1");
    await saver.send();
    expect(calls).toEqual(["create Hi", "send r1 Hi", "findSent", "create Hi", "send r2 Hi"]);
    expect([drafts.size, sent.length]).toEqual([0, 1]);
  });

  it("Send on a draft sent from elsewhere meanwhile sends nothing more", async () => {
    const { service, drafts, sent, calls } = mailbox();
    const saver = await savedOnce(service);
    await service.send("r1", drafts.get("r1")!);
    await saver.send();
    expect(calls).toEqual(["create Hi", "send r1 Hi", "send r1 Hi", "findSent"]);
    expect(sent).toHaveLength(1);
  });

  it.each([
    ["the back-off's save", async (_saver: DraftSaver) => void (await vi.advanceTimersByTimeAsync(DRAFT_SAVE_DELAY_MS + RETRY_FIRST_MS))],
    ["the send", async (saver: DraftSaver) => saver.send()],
  ])("a create whose answer was lost is taken up by %s, not made twice", async (_name, next) => {
    const { service, drafts, sent, calls, faults } = mailbox();
    const saver = createDraftSaver({ service });
    faults.set("create", "cut");
    saver.edit(content("Hi"));
    await vi.advanceTimersByTimeAsync(DRAFT_SAVE_DELAY_MS);
    expect(saver.state().error).toBe("Load failed");
    await next(saver);
    expect(calls.slice(0, 3)).toEqual(["create Hi", "findSaved", "update r1 Hi"]);
    expect(drafts.size + sent.length).toBe(1);
  });
  it("Discard after a create whose answer was lost deletes the draft it made all the same", async () => {
    const { service, drafts, calls, faults } = mailbox();
    const saver = createDraftSaver({ service });
    faults.set("create", "cut");
    saver.edit(content("Hi"));
    await vi.advanceTimersByTimeAsync(DRAFT_SAVE_DELAY_MS);
    await saver.discard();
    expect([calls, drafts.size]).toEqual([["create Hi", "findSaved", "remove r1"], 0]);
  });
});
