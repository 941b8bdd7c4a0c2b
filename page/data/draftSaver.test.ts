import { createDraftSaver, DRAFT_SAVE_DELAY_MS, type DraftService } from "./draftSaver";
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
