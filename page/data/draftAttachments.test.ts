import { describe, expect, it, vi } from "vitest";
import { withAttachments, type ComposeMessage } from "./draftAttachments";
import { createDraftSaver, DRAFT_SAVE_DELAY_MS, type DraftService } from "./draftSaver";
import { RETRY_FIRST_MS } from "./mailAccess";
import { NetworkError } from "./mailClient";
import type { OutgoingMessage } from "./mime/outgoingMessage";
import type { AddedFile } from "./composeFiles";

function recording() {
  const saved: OutgoingMessage[] = [];
  const service: DraftService = {
    create: async (message) => (saved.push(message), { id: "r1", messageId: "m2", threadId: "t1" }),
    update: async (id, message) => (saved.push(message), { id, messageId: "m3", threadId: "t1" }),
    send: async (_id, message) => void saved.push(message),
    remove: async () => {},
    findSent: async () => false,
    findSaved: async () => undefined,
  };
  return { saved, service };
}

const FILE = { messageId: "m1", fileName: "r.pdf", mimeType: "application/pdf", size: 3, attachmentId: "a1" };
const ADDED: AddedFile = { fileName: "notes.txt", mimeType: "text/plain", size: 2, bytes: new TextEncoder().encode("hi") };
const fields = { to: "a@example.com", subject: "Fwd: r", text: "see" };
const message: ComposeMessage = { ...fields, files: [FILE] };
const names = (saved: OutgoingMessage[]) => saved.map((m) => m.attachments?.map((file) => [file.fileName, new TextDecoder().decode(file.data)]));

describe("a draft service that keeps the form's files", () => {
  it("adds the files to each save and the send, fetching them once", async () => {
    const { saved, service } = recording();
    let fetches = 0;
    const drafts = withAttachments(service, async () => (fetches++, "YWJj"));
    const both: ComposeMessage = { ...fields, files: [FILE, { messageId: "m1", fileName: "inline.png", mimeType: "image/png", size: 3, data: "eHl6" }] };
    await drafts.create(both);
    await drafts.update("r1", both);
    await drafts.send("r1", both);
    expect(names(saved)).toEqual(Array(3).fill([["r.pdf", "abc"], ["inline.png", "xyz"]]));
    expect(fetches).toBe(1);
  });

  it("carries the files of each change: an added file with its bytes, a removed one no more", async () => {
    const { saved, service } = recording();
    const drafts = withAttachments(service, async () => "YWJj");
    await drafts.create({ ...fields, files: [FILE, ADDED] });
    await drafts.update("r1", { ...fields, files: [ADDED] });
    await drafts.update("r1", fields);
    await drafts.send("r1", { ...fields, files: [FILE] });
    expect(names(saved)).toEqual([[["r.pdf", "abc"], ["notes.txt", "hi"]], [["notes.txt", "hi"]], undefined, [["r.pdf", "abc"]]]);
    expect(saved[2]).toEqual(fields);
  });

  it("fails a save whose file cannot be fetched, saving nothing, and fetches again at the next", async () => {
    const { saved, service } = recording();
    const answers = [() => Promise.reject(new Error("Gmail API error: 404 Not Found")), () => Promise.resolve("YWJj")];
    const drafts = withAttachments(service, () => answers.shift()!());
    await expect(drafts.create(message)).rejects.toThrow("Couldn't attach r.pdf: Gmail API error: 404 Not Found");
    expect(saved).toEqual([]);
    await drafts.create(message);
    expect(saved.map((m) => m.attachments?.length)).toEqual([1]);
  });

  it("lets the draft saver try again when a file's fetch got no answer (offline)", async () => {
    vi.useFakeTimers();
    try {
      const { saved, service } = recording();
      const answers = [() => Promise.reject(new NetworkError("Load failed")), () => Promise.resolve("YWJj")];
      const saver = createDraftSaver({ service: withAttachments(service, () => answers.shift()!()) });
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

  it("saves a new draft that holds only a file, and sends a message without files as it is", async () => {
    vi.useFakeTimers();
    try {
      const { saved, service } = recording();
      const saver = createDraftSaver({ service: withAttachments(service, async () => "") });
      saver.edit({ to: "", subject: "", text: "", files: [ADDED] });
      await vi.advanceTimersByTimeAsync(DRAFT_SAVE_DELAY_MS);
      expect(names(saved)).toEqual([[["notes.txt", "hi"]]]);
      await saver.send(fields);
      // As it is, with the Message-ID the saver gives every save and the send.
      expect(saved.at(-1)).toEqual({ ...fields, messageId: expect.stringMatching(/^<.+@.+>$/) });
    } finally {
      vi.useRealTimers();
    }
  });
});
