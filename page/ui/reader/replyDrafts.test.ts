import { createDraftSaver, type DraftService } from "../../data/draftSaver";
import { GmailApiError, NetworkError } from "../../data/mailClient";
import { createWorkSet } from "../quitHold";
import { createReplyDrafts } from "./replyDrafts";

const content = (text: string) => ({ to: "ann@x.org", subject: "Re: Plan", text });

function offlineService(network: { down: boolean }) {
  const created: string[] = [];
  const service: DraftService = {
    create: async (message) => {
      if (network.down) throw new NetworkError("Load failed");
      created.push(message.text);
      return { id: "r1", messageId: "m", threadId: "t1" };
    },
    update: async (id) => ({ id, messageId: "m", threadId: "t1" }),
    send: async () => {},
    remove: async () => {},
    findSent: async () => false,
    findSaved: async () => undefined,
  };
  return { service, created };
}

describe("reply drafts kept beyond their reader", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("counts a kept reply as quit work while it has changes not saved, and hands it to the next reader", async () => {
    const network = { down: true };
    const { service, created } = offlineService(network);
    const work = createWorkSet();
    const drafts = createReplyDrafts(work);
    const saver = createDraftSaver({ service, threadId: "t1" });
    saver.edit(content("Later"));
    await saver.flush();
    drafts.keep("t1", saver);
    drafts.keep("t1", saver);
    expect([work.pending.value, drafts.unsaved()]).toEqual([1, ["t1"]]);
    network.down = false;
    await work.flush();
    expect([work.pending.value, drafts.unsaved(), created]).toEqual([0, [], ["Later"]]);
    expect(drafts.take("t1")).toBe(saver);
    expect(drafts.take("t1")).toBeUndefined();
    saver.dispose();
  });

  it("lets a kept reply go when a save finds it in Sent, and tells whose it was", async () => {
    const work = createWorkSet();
    const sentIn: string[] = [];
    const drafts = createReplyDrafts(work, (threadId) => void sentIn.push(threadId));
    // The send went out and its answer was lost; the draft is gone from then on.
    let tried = false;
    const service: DraftService = {
      ...offlineService({ down: false }).service,
      send: async () => {
        tried = true;
        throw new NetworkError("Load failed");
      },
      update: async () => {
        throw new GmailApiError("Gmail API error: 404 Not Found", 404, "Not Found");
      },
      findSent: async () => tried,
    };
    const saver = createDraftSaver({ service, threadId: "t1" });
    saver.edit(content("See you"));
    await saver.flush();
    await expect(saver.send()).rejects.toThrow("Load failed");
    drafts.keep("t1", saver);
    saver.edit(content("See you"));
    await work.flush();
    expect([sentIn, work.pending.value, drafts.take("t1")]).toEqual([["t1"], 0, undefined]);
  });

  it("stops every kept draft when the session ends", async () => {
    const network = { down: true };
    const { service, created } = offlineService(network);
    const work = createWorkSet();
    const drafts = createReplyDrafts(work);
    const saver = createDraftSaver({ service, threadId: "t1" });
    saver.edit(content("Later"));
    await saver.flush();
    drafts.keep("t1", saver);
    drafts.dispose();
    network.down = false;
    await vi.advanceTimersByTimeAsync(60_000);
    expect([work.pending.value, created, drafts.take("t1")]).toEqual([0, [], undefined]);
  });
});
