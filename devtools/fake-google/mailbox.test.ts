// @vitest-environment node
import { describe, expect, it } from "vitest";
import { seedDemoMailbox } from "./demo";
import { type InboxChange, Mailbox } from "./mailbox";
import { headerValue } from "./mime";

const NOW = Date.UTC(2025, 4, 17, 9, 30);

function demo(): Mailbox {
  const mailbox = new Mailbox({ email: "robin@example.com", name: "Robin Ashdown", now: () => NOW });
  seedDemoMailbox(mailbox, { assetBase: "http://127.0.0.1:1/demo-assets", now: NOW });
  return mailbox;
}

describe("inbox changes as IMAP sees them", () => {
  it("reports arrivals, flag changes and removals with the right sequence numbers", () => {
    const mailbox = new Mailbox({ email: "me@example.com", name: "Me" });
    const a = mailbox.deliver({ from: "a@example.org", subject: "A", text: "a", date: 1000 });
    const b = mailbox.deliver({ from: "b@example.org", subject: "B", text: "b", date: 2000 });
    const c = mailbox.deliver({ from: "c@example.org", subject: "C", text: "c", date: 3000 });
    const changes: InboxChange[] = [];
    mailbox.onInboxChange((change) => changes.push(change));

    mailbox.modifyMessages([c.id], ["STARRED"], ["UNREAD"]);
    mailbox.modifyThread(b.threadId, [], ["INBOX"]);
    mailbox.deliver({ from: "d@example.org", subject: "D", text: "d", date: 4000 });
    mailbox.batch(() => {
      mailbox.trashThread(a.threadId);
      mailbox.trashThread(c.threadId);
    });
    // Back into the inbox: it arrives anew, at the end.
    mailbox.modifyThread(b.threadId, ["INBOX"]);

    expect(changes).toEqual([
      { kind: "flags", seq: 3, flags: ["\\Seen", "\\Flagged"] },
      { kind: "expunge", seq: 2 },
      { kind: "exists", count: 3 },
      { kind: "expunge", seq: 2 },
      { kind: "expunge", seq: 1 },
      { kind: "exists", count: 2 },
    ]);
    expect(mailbox.inboxMessages().map((m) => headerValue(m.payload.headers, "Subject"))).toEqual(["D", "B"]);
  });
});

describe("demo mailbox", () => {
  const mailbox = demo();
  const threads = mailbox.threads();
  const messages = threads.flatMap((t) => t.messages);
  const header = (name: string) => messages.map((m) => headerValue(m.payload.headers, name) ?? "");

  it("is the same on every run", () => {
    const again = demo().threads();
    expect(again.map((t) => t.id)).toEqual(threads.map((t) => t.id));
    expect(again.flatMap((t) => t.messages.map((m) => m.raw.replace(/^Message-ID: .*$/m, "")))).toEqual(
      messages.map((m) => m.raw.replace(/^Message-ID: .*$/m, "")),
    );
  });

  it("holds a few hundred threads across labels and categories", () => {
    expect(threads.length).toBeGreaterThan(200);
    const labelIds = new Set(messages.flatMap((m) => m.labelIds));
    for (const id of ["INBOX", "UNREAD", "STARRED", "SENT", "TRASH", "SPAM", "CATEGORY_PERSONAL", "CATEGORY_PROMOTIONS", "CATEGORY_UPDATES", "CATEGORY_SOCIAL", "CATEGORY_FORUMS"]) {
      expect(labelIds.has(id)).toBe(true);
    }
    const user = mailbox.listLabels().filter((l) => l.type === "user");
    expect(user.length).toBeGreaterThanOrEqual(5);
    for (const l of user) expect(labelIds.has(l.id)).toBe(true);
    expect(mailbox.inboxMessages().length).toBeGreaterThan(100);
  });

  it("has the kinds of mail a reader must cope with", () => {
    const html = messages.map((m) => m.raw);
    expect(html.some((r) => r.includes("pixel.gif"))).toBe(true);
    const unsubscribe = header("List-Unsubscribe");
    expect(unsubscribe.some((v) => /^<mailto:[^>]+>, <https:[^>]+>$/.test(v))).toBe(true);
    expect(unsubscribe.some((v) => /^<mailto:[^>]+>$/.test(v))).toBe(true);
    expect(unsubscribe.some((v) => /^<https:[^>]+>$/.test(v))).toBe(true);
    expect(header("Reply-To").filter(Boolean).length).toBeGreaterThan(10);
    expect(header("Subject").some((s) => /[^\x00-\x7f]/.test(s))).toBe(true);
    expect(header("From").some((s) => /[^\x00-\x7f]/.test(s))).toBe(true);
    expect(messages.some((m) => m.payload.mimeType === "text/plain")).toBe(true);
    expect(messages.some((m) => m.payload.mimeType === "multipart/alternative")).toBe(true);
    expect(messages.some((m) => m.payload.mimeType === "multipart/mixed")).toBe(true);
    const long = threads.find((t) => t.messages.length >= 20)!;
    const snippets = long.messages.map((m) => m.snippet);
    expect(new Set(snippets).size).toBeLessThan(snippets.length / 2);
  });

  it("dates the newest thread minutes before now and the inbox in arrival order", () => {
    const newest = threads[0]!.messages.at(-1)!.internalDate;
    expect(NOW - newest).toBeLessThan(60 * 60 * 1000);
    const inbox = mailbox.inboxMessages().map((m) => m.internalDate);
    expect([...inbox].sort((a, b) => a - b)).toEqual(inbox);
  });
});
