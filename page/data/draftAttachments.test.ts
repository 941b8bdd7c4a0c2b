import { describe, expect, it, vi } from "vitest";
import { withAttachments } from "./draftAttachments";
import { createDraftSaver, DRAFT_SAVE_DELAY_MS, type DraftService } from "./draftSaver";
import { RETRY_FIRST_MS } from "./mailAccess";
import { NetworkError } from "./mailClient";
import type { OutgoingMessage } from "./mime/outgoingMessage";

function recording() {
  const saved: OutgoingMessage[] = [];
  const service: DraftService = {
    create: async (message) => (saved.push(message), { id: "r1", messageId: "m2", threadId: "t1" }),
    update: async (id, message) => (saved.push(message), { id, messageId: "m3", threadId: "t1" }),
    send: async (_id, message) => void saved.push(message),
    remove: async () => {},
  };
  return { saved, service };
}

const FILE = { messageId: "m1", fileName: "r.pdf", mimeType: "application/pdf", size: 3, attachmentId: "a1" };
const message: OutgoingMessage = { to: "a@example.com", subject: "Fwd: r", text: "see" };

describe("a draft service that keeps the form's files", () => {
  it("adds the files to each save and the send, fetching them once", async () => {
    const { saved, service } = recording();
    let fetches = 0;
    const drafts = withAttachments(service, [FILE, { messageId: "m1", fileName: "inline.png", mimeType: "image/png", size: 3, data: "eHl6" }], async () => (fetches++, "YWJj"));
    await drafts.create(message);
    await drafts.update("r1", message);
    await drafts.send("r1", message);
    expect(saved.map((m) => m.attachments?.map((file) => [file.fileName, new TextDecoder().decode(file.data)]))).toEqual(
      Array(3).fill([["r.pdf", "abc"], ["inline.png", "xyz"]]),
    );
    expect(fetches).toBe(1);
  });

  it("fails a save whose file cannot be fetched, saving nothing, and fetches again at the next", async () => {
    const { saved, service } = recording();
    const answers = [() => Promise.reject(new Error("Gmail API error: 404 Not Found")), () => Promise.resolve("YWJj")];
    const drafts = withAttachments(service, [FILE], () => answers.shift()!());
    await expect(drafts.create(message)).rejects.toThrow("Gmail API error: 404 Not Found");
    expect(saved).toEqual([]);
    await drafts.create(message);
    expect(saved.map((m) => m.attachments?.length)).toEqual([1]);
  });

  it("lets the draft saver try again when a file's fetch got no answer (offline)", async () => {
    vi.useFakeTimers();
    try {
      const { saved, service } = recording();
      const answers = [() => Promise.reject(new NetworkError("Load failed")), () => Promise.resolve("YWJj")];
      const saver = createDraftSaver({ service: withAttachments(service, [FILE], () => answers.shift()!()) });
      saver.edit(message);
      await vi.advanceTimersByTimeAsync(DRAFT_SAVE_DELAY_MS);
      expect([saved.length, saver.state().saved]).toEqual([0, false]);
      await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
      expect([saved.map((m) => m.attachments?.length), saver.state().saved]).toEqual([[1], true]);
      saver.dispose();
    } finally {
      vi.useRealTimers();
    }
  });

  it("leaves a service without files as it is", () => {
    const { service } = recording();
    expect(withAttachments(service, [], async () => "")).toBe(service);
  });
});
