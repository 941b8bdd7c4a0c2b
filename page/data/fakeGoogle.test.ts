// @vitest-environment node
// The data layer against the project's fake Google, over real HTTP.

import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startFakeGoogle, type FakeGoogle, type LoggedRequest } from "../../devtools/fake-google/client";
import type { Invoke, Listen } from "../bridge/commands";
import { createHash } from "node:crypto";
import { MailClient } from "./mailClient";
import { MAX_ATTACHMENT_BYTES } from "./composeFiles";
import { createThreadListStore, type ThreadListStore } from "./threadListStore";

let fake: FakeGoogle;
let token: string;

beforeAll(async () => {
  fake = await startFakeGoogle({ imap: false });
}, 60_000);

afterAll(async () => {
  await fake?.stop();
});

beforeEach(async () => {
  await fake.reset();
  token = (await fake.issueTokens()).access_token;
});

function client(): MailClient {
  return new MailClient(token, { gmailBase: fake.gmailBase, userinfoBase: fake.userinfoBase });
}

async function deliverMany(count: number): Promise<string[]> {
  const threadIds: string[] = [];
  for (let i = 0; i < count; i++) {
    const m = await fake.deliver({
      from: `"Sender ${i}" <s${i}@example.com>`,
      subject: `Message ${i}`,
      text: `Body ${i}`,
      date: 1_700_000_000_000 + i * 60_000,
    });
    threadIds.push(m.threadId);
  }
  // The service lists newest first.
  return threadIds.reverse();
}

const rest = (requests: LoggedRequest[]) => requests.filter((r) => r.batch === undefined);
/** Batch requests whose items ask for threads (the store also batches label counts). */
const threadBatches = (requests: LoggedRequest[]) =>
  requests.filter(
    (r) => r.endpoint === "batch" && requests.some((p) => p.batch === r.seq && p.path.includes("/threads/")),
  );
const labelBatches = (requests: LoggedRequest[]) =>
  requests.filter(
    (r) => r.endpoint === "batch" && requests.some((p) => p.batch === r.seq && p.path.includes("/labels/")),
  );

async function until(condition: () => boolean, what: string): Promise<void> {
  const deadline = Date.now() + 10_000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

describe("MailClient against the fake", () => {
  it("fetches the metadata of 60 threads in two batch requests of at most 50", async () => {
    const ids = await deliverMany(60);
    await fake.clearRequests();
    const page = await client().listThreads();
    expect(page.threads?.map((t) => t.id)).toEqual(ids);
    const threads = await client().batchGetThreadMetadata(ids);
    expect(threads.size).toBe(60);
    expect(threads.get(ids[0])?.messages?.[0].payload?.headers?.map((h) => h.name).sort()).toEqual(["From", "Subject"]);

    const log = await fake.requests();
    const batches = log.filter((r) => r.endpoint === "batch");
    expect(batches.map((batch) => log.filter((r) => r.batch === batch.seq).length)).toEqual([50, 10]);
    const parts = log.filter((r) => r.batch !== undefined);
    expect(parts).toHaveLength(60);
    expect(parts.map((p) => p.path)).toEqual(ids.map((id) => `/gmail/v1/users/me/threads/${id}`));
    expect(new Set(parts.map((p) => p.query))).toEqual(
      new Set(["format=metadata&metadataHeaders=From&metadataHeaders=Subject"]),
    );
  });

  it("reads the unread counts of several labels in one batch request", async () => {
    await deliverMany(2);
    await fake.clearRequests();
    const labels = await client().batchGetLabels(["INBOX", "CATEGORY_SOCIAL", "Label_404"]);
    expect([...labels.keys()].sort()).toEqual(["CATEGORY_SOCIAL", "INBOX"]);
    expect(labels.get("INBOX")?.threadsUnread).toBeGreaterThanOrEqual(2);
    expect(typeof labels.get("CATEGORY_SOCIAL")?.threadsUnread).toBe("number");
    const log = await fake.requests();
    const batches = log.filter((r) => r.endpoint === "batch");
    expect(batches).toHaveLength(1);
    expect(log.filter((r) => r.batch === batches[0].seq).map((p) => p.path)).toEqual([
      "/gmail/v1/users/me/labels/INBOX",
      "/gmail/v1/users/me/labels/CATEGORY_SOCIAL",
      "/gmail/v1/users/me/labels/Label_404",
    ]);
  });

  it("keeps the other threads when one item of the batch fails", async () => {
    const ids = await deliverMany(3);
    await fake.addFault({ endpoint: "gmail.threads.get", kind: "status", status: 404, count: 1 });
    const threads = await client().batchGetThreadMetadata(ids);
    expect([...threads.keys()].sort()).toEqual(ids.slice(1).sort());
  });

  it("sends the queries in the order the fake logs them", async () => {
    await deliverMany(2);
    await fake.clearRequests();
    const c = client();
    await c.listThreads();
    const { nextPageToken } = await c.listThreads("INBOX", undefined, 1);
    expect(nextPageToken).toBeTruthy();
    await c.listThreads("INBOX", nextPageToken, 1);
    await c.listThreads("ALL_MAIL");
    await c.searchThreads("from:s1@example.com subject:Message");
    const log = rest(await fake.requests({ endpoint: "gmail.threads.list" }));
    expect(log.map((r) => r.query)).toEqual([
      "maxResults=60&labelIds=INBOX",
      "maxResults=1&labelIds=INBOX",
      `maxResults=1&labelIds=INBOX&pageToken=${new URLSearchParams({ t: nextPageToken! }).toString().slice(2)}`,
      "maxResults=60",
      "q=from%3As1%40example.com+subject%3AMessage&maxResults=15",
    ]);
    expect(log[0].headers["authorization"]).toBe(`Bearer ${token}`);
    expect(log[0].headers["content-type"]).toBe("application/json");
  });

  it("trashes with Content-Type and no body", async () => {
    const [id] = await deliverMany(1);
    await fake.clearRequests();
    await client().trashThread(id);
    const [trash] = await fake.requests({ endpoint: "gmail.threads.trash" });
    expect(trash.method).toBe("POST");
    expect(trash.body).toBe("");
    expect(trash.headers["content-type"]).toBe("application/json");
    expect((await fake.thread(id)).messages).toBeDefined();
  });

  it("reads the profile and reports a revoked token with the service's status", async () => {
    const profile = await client().getUserProfile();
    expect(profile.email).toBe(fake.email);
    await fake.revokeTokens(token);
    await expect(client().listThreads()).rejects.toThrow(/^Gmail API error: 401 /);
    await expect(client().getUserProfile()).rejects.toThrowError(new Error("Failed to fetch profile"));
  });
});

describe("a message with files near Gmail's limit", () => {
  it("goes through the upload face and arrives whole, a draft saved and sent", { timeout: 120_000 }, async () => {
    // Files of just under 25 MB: some 34 MB of message, over what the JSON face takes.
    const bytes = new Uint8Array(MAX_ATTACHMENT_BYTES - 1024);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 12)) & 0xff;
    const message = { to: "ann@example.com", subject: "The archive", text: "Here it is.", attachments: [{ fileName: "archive.bin", mimeType: "application/octet-stream", data: bytes }] };
    const mail = client();
    const draft = await mail.createDraft(message);
    await mail.sendDraft(draft.id, message);
    const sends = await fake.requests({ endpoint: "gmail.drafts.send" });
    expect(sends.map((r) => [r.path, r.status])).toEqual([["/upload/gmail/v1/users/me/drafts/send", 200]]);
    const [sent] = (await mail.listThreads("SENT")).threads ?? [];
    const thread = await mail.getThread(sent!.id);
    const file = thread.messages![0]!.payload!.parts!.find((part) => part.filename === "archive.bin")!;
    const data = await mail.getAttachment(thread.messages![0]!.id, file.body!.attachmentId!);
    expect(createHash("sha256").update(Buffer.from(data, "base64url")).digest("hex")).toBe(createHash("sha256").update(bytes).digest("hex"));
  });
});

describe("thread list store against the fake", () => {
  let store: ThreadListStore | undefined;

  function startStore(): ThreadListStore {
    const invoke = (async (name: string) => (name === "get_access_token" ? token : null)) as Invoke;
    const listen: Listen = async () => () => {};
    store = createThreadListStore({
      invoke,
      listen,
      onSignOut: () => {},
      gmailBase: fake.gmailBase,
      userinfoBase: fake.userinfoBase,
      window: new EventTarget(),
      document: Object.assign(new EventTarget(), { visibilityState: "visible" }),
    });
    return store;
  }

  afterAll(() => store?.dispose());

  it("loads the first page with one list and two batches, and archives on the server", async () => {
    const ids = await deliverMany(65);
    await fake.clearRequests();
    const s = startStore();
    await until(() => !s.loading.value, "the first page");
    expect(s.threads.value.map((t) => t.id)).toEqual(ids.slice(0, 60));
    expect(s.threads.value[0]).toMatchObject({ subject: "Message 64", sender: { name: "Sender 64" }, unread: true });
    const log = await fake.requests();
    expect(rest(log).filter((r) => r.endpoint === "gmail.threads.list")).toHaveLength(1);
    expect(threadBatches(log)).toHaveLength(2);
    await until(() => s.unreadCounts.value.has("INBOX"), "the unread counts");
    expect(labelBatches(await fake.requests())).toHaveLength(1);

    s.archiveThread(ids[0]);
    await until(() => s.threads.value[0]?.id === ids[1], "the archive");
    let modify: LoggedRequest[] = [];
    for (let i = 0; i < 500 && modify.length === 0; i++) {
      modify = await fake.requests({ endpoint: "gmail.threads.modify" });
      if (modify.length === 0) await new Promise((resolve) => setTimeout(resolve, 10));
    }
    expect(modify.map((r) => r.body)).toEqual(['{"removeLabelIds":["INBOX"]}']);
    expect(((await fake.thread(ids[0])).messages as { labelIds: string[] }[])[0].labelIds).not.toContain("INBOX");
    s.dispose();
  });

  it("asks once more for items the fake refused with 429", async () => {
    const ids = await deliverMany(5);
    await fake.addFault({ endpoint: "gmail.threads.get", kind: "status", status: 429, count: 2 });
    await fake.clearRequests();
    const s = startStore();
    await until(() => s.threads.value.length === 5, "all five rows");
    expect(s.threads.value.map((t) => t.id)).toEqual(ids);
    const batches = threadBatches(await fake.requests());
    expect(batches).toHaveLength(2);
    const second = (await fake.requests()).filter((r) => r.batch === batches[1].seq);
    expect(second.map((r) => r.path)).toEqual(ids.slice(0, 2).map((id) => `/gmail/v1/users/me/threads/${id}`));
    s.dispose();
  });

  it("puts a newly delivered thread at the top on a quiet refresh, reading only its metadata", async () => {
    const ids = await deliverMany(3);
    const s = startStore();
    await until(() => !s.loading.value, "the first page");
    const before = s.threads.value;
    await s.quietRefresh();
    expect(s.threads.value).toBe(before);
    const fresh = await fake.deliver({ from: "New <new@example.com>", subject: "Fresh", text: "hi" });
    await fake.clearRequests();
    await s.quietRefresh();
    expect(s.threads.value.map((t) => t.id)).toEqual([fresh.threadId, ...ids]);
    expect(s.threads.value.slice(1)).toEqual(before);
    const parts = (await fake.requests()).filter((r) => r.batch !== undefined && r.path.includes("/threads/"));
    expect(parts.map((p) => p.path)).toEqual([`/gmail/v1/users/me/threads/${fresh.threadId}`]);
    s.dispose();
  });
});
