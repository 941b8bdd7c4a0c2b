import { createDraftSaver, type DraftService } from "./draftSaver";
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
  };
  return { drafts, calls, fail };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("draft saver", () => {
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
