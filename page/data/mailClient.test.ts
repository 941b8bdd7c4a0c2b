import { describe, expect, it, vi } from "vitest";
import { parseBatchResponse } from "./batchAnswer";
import { BODY_IDLE_TIMEOUT_MS, GmailApiError, MailClient, NetworkError, READ_STOPPED, REQUEST_TIMEOUT_MS, SLOW_UPLOAD_BYTES_PER_SECOND, answerWaitMs, batchRequestBody } from "./mailClient";
import { UPLOAD_ABOVE_BYTES } from "./messageUpload";
import { parseWithPython } from "../testing/pythonEmail";
import { decodeBase64Url, encodeBase64Url } from "./messages";
import { isThreadPreview } from "./threadPreview";
import { json, multipartAnswer, recordingFetch } from "../testing/gmailStub";

const GMAIL = "https://gmail.test";
const USERINFO = "https://userinfo.test";

function clientWith(respond: Parameters<typeof recordingFetch>[0] = () => json({})) {
  const fetch = recordingFetch(respond);
  const client = new MailClient("tok-123", { fetch, now: () => 1700000000000, gmailBase: GMAIL, userinfoBase: USERINFO });
  return { client, fetch };
}

const REST = `${GMAIL}/gmail/v1/users/me`;
const REST_HEADERS = { authorization: "Bearer tok-123", "content-type": "application/json" };

describe("MailClient REST requests", () => {
  const cases: [string, (c: MailClient) => Promise<unknown>, string, string, string | undefined][] = [
    ["listThreads()", (c) => c.listThreads(), "GET", "/threads?maxResults=60&labelIds=INBOX", undefined],
    ["listThreads(STARRED, token)", (c) => c.listThreads("STARRED", "p2"), "GET", "/threads?maxResults=60&labelIds=STARRED&pageToken=p2", undefined],
    ["listThreads(ALL_MAIL)", (c) => c.listThreads("ALL_MAIL"), "GET", "/threads?maxResults=60", undefined],
    ["listThreads('')", (c) => c.listThreads(""), "GET", "/threads?maxResults=60", undefined],
    ["listThreads(ALL_MAIL, token, 10)", (c) => c.listThreads("ALL_MAIL", "x y", 10), "GET", "/threads?maxResults=10&pageToken=x+y", undefined],
    ["searchThreads", (c) => c.searchThreads("from:ada subject:(big plans) 100%"), "GET", "/threads?q=from%3Aada+subject%3A%28big+plans%29+100%25&maxResults=15", undefined],
    ["getThread", (c) => c.getThread("abc"), "GET", "/threads/abc?format=full", undefined],
    ["getThreadMetadata", (c) => c.getThreadMetadata("abc"), "GET", "/threads/abc?format=metadata&metadataHeaders=From&metadataHeaders=Subject", undefined],
    ["getMessage", (c) => c.getMessage("m1"), "GET", "/messages/m1?format=full", undefined],
    ["listLabels", (c) => c.listLabels(), "GET", "/labels", undefined],
    ["archiveThread", (c) => c.archiveThread("abc"), "POST", "/threads/abc/modify", '{"removeLabelIds":["INBOX"]}'],
    ["markAsRead", (c) => c.markAsRead("abc"), "POST", "/threads/abc/modify", '{"removeLabelIds":["UNREAD"]}'],
    ["markAsUnread", (c) => c.markAsUnread("abc"), "POST", "/threads/abc/modify", '{"addLabelIds":["UNREAD"]}'],
    ["starThread", (c) => c.starThread("abc"), "POST", "/threads/abc/modify", '{"addLabelIds":["STARRED"]}'],
    ["unstarThread", (c) => c.unstarThread("abc"), "POST", "/threads/abc/modify", '{"removeLabelIds":["STARRED"]}'],
  ];
  it.each(cases)("%s", async (_, call, method, path, body) => {
    const { client, fetch } = clientWith();
    await call(client);
    expect(fetch.requests).toHaveLength(1);
    const [request] = fetch.requests;
    expect(request.method).toBe(method);
    expect(request.url).toBe(REST + path);
    expect(request.headers).toEqual(REST_HEADERS);
    expect(request.body).toBe(body);
  });

  it("sends trashThread as a POST with Content-Type and no body at all", async () => {
    const { client, fetch } = clientWith();
    await client.trashThread("abc");
    const [request] = fetch.requests;
    expect(request).toMatchObject({ method: "POST", url: `${REST}/threads/abc/trash`, hasBody: false });
    expect(request.headers).toEqual(REST_HEADERS);
  });

  it("escapes an id that would change the request's path", async () => {
    const { client, fetch } = clientWith();
    await client.getThread("../labels?x=1");
    expect(fetch.requests[0].url).toBe(`${REST}/threads/..%2Flabels%3Fx%3D1?format=full`);
  });

  it("takes a draft's deletion answered 204 No Content with an empty body stream, as WebKit hands it", async () => {
    const { client, fetch } = clientWith(() => {
      const answer = new Response(new ReadableStream({ start: (controller) => controller.close() }), { status: 200 });
      Object.defineProperties(answer, { status: { value: 204 }, statusText: { value: "No Content" } });
      return answer;
    });
    // The Fetch standard's constructor (WebKit's, Node's), stricter than the test DOM's: no body with such a status.
    class StandardResponse extends Response {
      constructor(body?: BodyInit | null, init?: ResponseInit) {
        if (body != null && [101, 103, 204, 205, 304].includes(init?.status ?? 200)) throw new TypeError("Response with null body status cannot have body");
        super(body, init);
      }
    }
    vi.stubGlobal("Response", StandardResponse);
    try {
      await expect(client.deleteDraft("r1")).resolves.toBeUndefined();
    } finally {
      vi.unstubAllGlobals();
    }
    expect(fetch.requests.map((request) => [request.method, request.url])).toEqual([["DELETE", `${REST}/drafts/r1`]]);
  });

  it("sends a new message as base64url raw text", async () => {
    const { client, fetch } = clientWith();
    await client.sendMessage("bob@example.com", "Hi ✓", "one\ntwo");
    const body = JSON.parse(fetch.requests[0].body!) as Record<string, string>;
    expect(Object.keys(body)).toEqual(["raw"]);
    // base64url without padding (the message's 157 bytes would end in "==").
    expect(body.raw).toMatch(/^[A-Za-z0-9_-]+$/);
    expect(decodeBase64Url(body.raw)).toBe(
      "To: bob@example.com\r\nSubject: =?UTF-8?B?SGkg4pyT?=\r\nMIME-Version: 1.0\r\n" +
        'Content-Type: text/plain; charset="UTF-8"\r\nContent-Transfer-Encoding: 7bit\r\n\r\none\r\ntwo',
    );
    expect(fetch.requests[0].url).toBe(`${REST}/messages/send`);
  });

  describe("a message over the upload size goes up as bytes through the upload face", () => {
    const large = { to: "bob@example.com", subject: "Files", text: "See.", attachments: [{ fileName: "a.bin", mimeType: "application/octet-stream", data: new Uint8Array(UPLOAD_ABOVE_BYTES).fill(65) }] };
    const small = { to: "bob@example.com", subject: "Files", text: "See." };

    // The multipart/related body: its JSON part and its message part.
    function uploaded(bytes: Uint8Array, contentType: string): { metadata: unknown; message: string } {
      const boundary = /boundary="([^"]+)"/.exec(contentType)![1]!;
      const text = new TextDecoder().decode(bytes);
      const [, metaPart, messagePart, end] = text.split(`--${boundary}`);
      expect(end).toBe("--\r\n");
      expect(metaPart!.startsWith("\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n")).toBe(true);
      expect(messagePart!.startsWith("\r\nContent-Type: message/rfc822\r\n\r\n")).toBe(true);
      return { metadata: JSON.parse(metaPart!.split("\r\n\r\n")[1]!), message: messagePart!.slice(messagePart!.indexOf("\r\n\r\n") + 4, -2) };
    }

    it.each<[string, (c: MailClient) => Promise<unknown>, string, string, unknown]>([
      ["messages.send", (c) => c.sendMimeMessage(large), "POST", "/messages/send", {}],
      ["messages.send in a thread", (c) => c.sendMimeMessage(large, "t1"), "POST", "/messages/send", { threadId: "t1" }],
      ["drafts.create", (c) => c.createDraft(large), "POST", "/drafts", {}],
      ["drafts.create in a thread", (c) => c.createDraft(large, "t1"), "POST", "/drafts", { message: { threadId: "t1" } }],
      ["drafts.update", (c) => c.updateDraft("r1", large, "t1"), "PUT", "/drafts/r1", { id: "r1", message: { threadId: "t1" } }],
      ["drafts.send", (c) => c.sendDraft("r1", large), "POST", "/drafts/send", { id: "r1" }],
    ])("%s", async (_name, call, method, path, metadata) => {
      const { client, fetch } = clientWith(() => json({ id: "r1", message: { id: "m1", threadId: "t1" } }));
      await call(client);
      const [request] = fetch.requests;
      expect([request!.method, request!.url, request!.body]).toEqual([method, `${GMAIL}/upload/gmail/v1/users/me${path}?uploadType=multipart`, undefined]);
      expect(request!.headers["content-type"]).toMatch(/^multipart\/related; boundary="=_upload[0-9a-f]{24}"$/);
      const sent = uploaded(request!.bytes!, request!.headers["content-type"]!);
      expect(sent.metadata).toEqual(metadata);
      const parsed = parseWithPython(sent.message);
      expect(parsed.defects).toEqual([]);
      expect(parsed.parts[1]?.hex).toBe("41".repeat(UPLOAD_ABOVE_BYTES));
    });

    it("while a message up to the upload size stays in the JSON body", async () => {
      const { client, fetch } = clientWith(() => json({ id: "r1", message: { id: "m1", threadId: "t1" } }));
      await client.createDraft(small, "t1");
      expect(fetch.requests[0]!.url).toBe(`${REST}/drafts`);
      expect(Object.keys((JSON.parse(fetch.requests[0]!.body!) as { message: object }).message)).toEqual(["raw", "threadId"]);
    });
  });

  it("sends the copies of a new message, a line break in them starting no header", async () => {
    const { client, fetch } = clientWith();
    await client.sendMessage("bob@example.com", "Hi", "x", { cc: "carol@example.com", bcc: "dan@example.com\r\nX-Evil: 1" });
    const raw = decodeBase64Url((JSON.parse(fetch.requests[0].body!) as Record<string, string>).raw);
    const headers = raw.slice(0, raw.indexOf("\r\n\r\n")).split("\r\n");
    expect(headers).toContain("Cc: carol@example.com");
    expect(headers.filter((line) => line.startsWith("Bcc: "))).toHaveLength(1);
    expect(headers.some((line) => line.startsWith("X-Evil"))).toBe(false);
  });

  it("sends a reply with raw first, then threadId", async () => {
    const { client, fetch } = clientWith();
    await client.sendReply("t9", { to: "a@example.com", subject: "Re: x", inReplyTo: "<m@x>", references: "<m@x>" }, "ok");
    const text = fetch.requests[0].body!;
    expect(text).toMatch(/^\{"raw":"[A-Za-z0-9_-]+","threadId":"t9"\}$/);
    const raw = (JSON.parse(text) as { raw: string }).raw;
    expect(decodeBase64Url(raw)).toContain("In-Reply-To: <m@x>\r\nReferences: <m@x>\r\n");
  });

  it("returns a list response without threads unchanged", async () => {
    const { client } = clientWith(() => json({ resultSizeEstimate: 0 }));
    expect(await client.listThreads()).toEqual({ resultSizeEstimate: 0 });
  });

  it.each([
    [401, "Unauthorized", "Gmail API error: 401 Unauthorized"],
    [503, "", "Gmail API error: 503 "],
  ])("fails on status %i with %j", async (status, statusText, message) => {
    const { client } = clientWith(() => new Response("not json", { status, statusText }));
    await expect(client.archiveThread("a")).rejects.toThrow(message);
    await expect(client.archiveThread("a")).rejects.toThrowError(new Error(message));
  });

  it("fails with the JSON reader's error on a successful answer that is not JSON", async () => {
    const { client } = clientWith(() => new Response("<html>", { status: 200 }));
    await expect(client.listLabels()).rejects.toBeInstanceOf(SyntaxError);
  });

  it("passes a transport failure through", async () => {
    const { client } = clientWith(() => Promise.reject(new TypeError("Load failed")));
    await expect(client.listThreads()).rejects.toThrow("Load failed");
  });
});

describe("MailClient.getUserProfile", () => {
  it("asks the userinfo endpoint with Authorization only", async () => {
    const { client, fetch } = clientWith(() => json({ email: "a@x.com", name: "A", picture: "p", sub: "1" }));
    expect(await client.getUserProfile()).toEqual({ email: "a@x.com", name: "A", picture: "p" });
    expect(fetch.requests[0]).toMatchObject({ method: "GET", url: `${USERINFO}/oauth2/v3/userinfo` });
    expect(fetch.requests[0].headers).toEqual({ authorization: "Bearer tok-123" });
  });

  it("fails with a fixed text, without the status", async () => {
    const { client } = clientWith(() => new Response("", { status: 401, statusText: "Unauthorized" }));
    await expect(client.getUserProfile()).rejects.toThrowError(new Error("Failed to fetch profile"));
  });
});

describe("batchGetThreadMetadata", () => {
  it("sends nothing for an empty list", async () => {
    const { client, fetch } = clientWith();
    expect(await client.batchGetThreadMetadata([])).toEqual(new Map());
    expect(fetch.requests).toHaveLength(0);
  });

  it("writes the request byte for byte", async () => {
    const boundary = "batch_inbox_1700000000000";
    const { client, fetch } = clientWith(
      () =>
        new Response(multipartAnswer("resp", [{ status: 404, body: "{}" }]), {
          headers: { "Content-Type": "multipart/mixed; boundary=resp" },
        }),
    );
    await client.batchGetThreadMetadata(["a1", "b2"]);
    const [request] = fetch.requests;
    expect(request.method).toBe("POST");
    expect(request.url).toBe(`${GMAIL}/batch/gmail/v1`);
    expect(request.headers).toEqual({
      authorization: "Bearer tok-123",
      "content-type": `multipart/mixed; boundary=${boundary}`,
    });
    const meta = "?format=metadata&metadataHeaders=From&metadataHeaders=Subject";
    expect(request.body).toBe(
      `--${boundary}\r\nContent-Type: application/http\r\nContent-ID: <item0>\r\n\r\n` +
        `GET /gmail/v1/users/me/threads/a1${meta}\r\n\r\n` +
        `--${boundary}\r\nContent-Type: application/http\r\nContent-ID: <item1>\r\n\r\n` +
        `GET /gmail/v1/users/me/threads/b2${meta}\r\n\r\n` +
        `--${boundary}--`,
    );
  });

  it("keeps a line break in an id from adding a request line", () => {
    const body = batchRequestBody("b", ["x\r\nGET /gmail/v1/users/me/labels"]);
    expect(body.split("\r\n").filter((line) => line.startsWith("GET "))).toHaveLength(1);
  });

  it("fails on a status outside 200..299", async () => {
    const { client } = clientWith(() => new Response("", { status: 500, statusText: "Internal" }));
    await expect(client.batchGetThreadMetadata(["a"])).rejects.toThrowError(new Error("Batch API error: 500 Internal"));
  });

  it.each([
    ["no Content-Type", {}],
    ["no boundary parameter", { "Content-Type": "multipart/mixed" }],
  ])("fails with %s", async (_, headers) => {
    const { client } = clientWith(() => new Response("--x\r\n", { headers }));
    await expect(client.batchGetThreadMetadata(["a"])).rejects.toThrowError(new Error("No boundary in batch response"));
  });
});

describe("batch requests of at most 50 items", () => {
  const ids = Array.from({ length: 120 }, (_, i) => `t${i}`);
  // Answers every item it was asked for; `status(n)` chooses the whole answer's status for the n-th request.
  function answering(status: (n: number) => number = () => 200) {
    let n = 0;
    return recordingFetch((request) => {
      const asked = [...(request.body ?? "").matchAll(/threads\/([^?]+)\?/g)].map((m) => m[1]);
      const code = status(n++);
      if (code !== 200) return new Response('{"error":{"message":"nope"}}', { status: code, statusText: "Failed" });
      const text = multipartAnswer("resp", asked.map((id) => ({ status: 200, body: JSON.stringify({ id, messages: [] }) })));
      return new Response(text, { headers: { "Content-Type": "multipart/mixed; boundary=resp" } });
    });
  }
  const client = (fetch: ReturnType<typeof recordingFetch>) =>
    new MailClient("tok", { fetch, now: () => 1, gmailBase: GMAIL, userinfoBase: USERINFO });

  it("splits 120 ids into requests of 50, 50 and 20, sent before any answer", async () => {
    const fetch = answering();
    const pending = client(fetch).batchGetThreadMetadataItems(ids);
    expect(fetch.requests).toHaveLength(3);
    const { threads, retryable } = await pending;
    expect(fetch.requests.map((r) => r.body?.match(/^GET /gm)?.length)).toEqual([50, 50, 20]);
    expect(new Set(fetch.requests.map((r) => r.headers["content-type"])).size).toBe(3);
    expect(threads.size).toBe(120);
    expect(retryable).toEqual([]);
  });

  it("names the ids of a request that failed as a whole as worth asking again", async () => {
    const { threads, retryable } = await client(answering((n) => (n === 1 ? 503 : 200))).batchGetThreadMetadataItems(ids);
    expect(threads.size).toBe(70);
    expect(retryable).toEqual(ids.slice(50, 100));
  });

  it.each([
    ["every request failed", (_n: number) => 500, "Batch API error: 500 Failed"],
    ["one request's token was rejected", (n: number) => (n === 2 ? 401 : 200), "Batch API error: 401 Failed"],
  ])("fails when %s", async (_name, status, message) => {
    await expect(client(answering(status)).batchGetThreadMetadataItems(ids)).rejects.toThrowError(message);
  });
});

describe("failures", () => {
  it("carries the status and the service's message of an error answer", async () => {
    const { client } = clientWith(() => json({ error: { code: 403, message: "Insufficient Permission" } }, 403, "Forbidden"));
    const failure = await client.archiveThread("a").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(GmailApiError);
    expect(failure).toMatchObject({ message: "Gmail API error: 403 Forbidden: Insufficient Permission", status: 403, serverMessage: "Insufficient Permission" });
  });

  it("turns a request without an answer into a NetworkError", async () => {
    const { client } = clientWith(() => Promise.reject(new TypeError("Load failed")));
    const failure = await client.listThreads().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(NetworkError);
    expect((failure as Error).message).toBe("Load failed");
  });

  it("abandons a request after 15 seconds", async () => {
    vi.useFakeTimers();
    try {
      const { client } = clientWith(
        (request) =>
          new Promise((_resolve, reject) => {
            // The recorded request carries no signal; the client aborts its own.
            void request;
            setTimeout(() => reject(new Error("never")), 60_000);
          }),
      );
      const failure = client.listThreads().catch((error: unknown) => error);
      await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
      expect(await failure).toMatchObject({ message: "The request took longer than 15 seconds" });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the wait for an answer", () => {
  // A forward with 10 MB of attachments is about 14 MB of JSON: on a 5 Mbit/s
  // uplink it takes 22 s to go up, and the service answers after that.
  const attachmentBytes = 10 * 1024 * 1024;
  const forward = { to: "a@example.org", subject: "Fwd: plans", text: "See attached.", attachments: [{ fileName: "plans.pdf", mimeType: "application/pdf", data: new Uint8Array(attachmentBytes) }] };

  it("allows a large body the time it takes to go up at a slow rate", async () => {
    vi.useFakeTimers();
    try {
      const uploadMs = 22_000;
      const { client, fetch } = clientWith(() => new Promise((resolve) => setTimeout(() => resolve(json({ id: "sent" })), uploadMs)));
      const sent = client.sendDraft("d1", forward).then(() => "sent", (error: unknown) => error);
      await vi.advanceTimersByTimeAsync(uploadMs);
      expect(await sent).toBe("sent");
      // Through the upload face, as bytes.
      expect(fetch.requests[0].url).toBe(`${GMAIL}/upload/gmail/v1/users/me/drafts/send?uploadType=multipart`);
      const body = fetch.requests[0].bytes!;
      const size = body.length;
      expect(size).toBeGreaterThan(attachmentBytes);
      expect(answerWaitMs(body)).toBe(REQUEST_TIMEOUT_MS + Math.ceil((size * 1000) / SLOW_UPLOAD_BYTES_PER_SECOND));
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["a request without a body", undefined, REQUEST_TIMEOUT_MS],
    ["a small body", '{"removeLabelIds":["INBOX"]}', REQUEST_TIMEOUT_MS + 1],
    ["a megabyte of body", "x".repeat(1024 * 1024), REQUEST_TIMEOUT_MS + 16_000],
  ])("%s waits %i ms for its answer", (_, body, expected) => {
    expect(answerWaitMs(body)).toBe(expected);
  });
});

describe("an answer broken on its way", () => {
  const half = '{"threads":[{"id":"a","snippet":"';
  /** A 200 whose body sends `half`, then fails, stalls, or ends there. */
  function brokenAnswer(kind: "cut" | "stall" | "truncate", cancelled: { value: boolean } = { value: false }): Response {
    let sent = false;
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (!sent) {
          sent = true;
          controller.enqueue(new TextEncoder().encode(half));
          return;
        }
        if (kind === "cut") controller.error(new TypeError("The network connection was lost."));
        if (kind === "truncate") controller.close();
        // A stall enqueues nothing, ever.
        return kind === "stall" ? new Promise<void>(() => {}) : undefined;
      },
      cancel() {
        cancelled.value = true;
      },
    });
    return new Response(body, { status: 200, headers: { "Content-Type": "application/json" } });
  }

  const operations: [string, (c: MailClient) => Promise<unknown>][] = [
    ["listThreads", (c) => c.listThreads()],
    ["archiveThread", (c) => c.archiveThread("a")],
    ["getThreadStart", (c) => c.getThreadStart("a", { known: [{ id: "m", sizeEstimate: 6000 }], exactChars: 30, longerThan: 1000 })],
    ["getAttachment", (c) => c.getAttachment("m", "att")],
    ["batchGetThreadMetadataItems", (c) => c.batchGetThreadMetadataItems(["a"])],
  ];

  it.each(operations)("%s: a connection reset halfway is a NetworkError", async (_, call) => {
    const { client } = clientWith(() => brokenAnswer("cut"));
    const failure = await call(client).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(NetworkError);
    expect(failure).toMatchObject({ message: "The network connection was lost." });
  });

  it.each(operations)("%s: a body that stops coming is abandoned after 15 s of silence", async (_, call) => {
    vi.useFakeTimers();
    try {
      const cancelled = { value: false };
      const { client } = clientWith(() => brokenAnswer("stall", cancelled));
      let settled = false;
      const failure = call(client).catch((error: unknown) => error).finally(() => (settled = true));
      await vi.advanceTimersByTimeAsync(BODY_IDLE_TIMEOUT_MS - 1);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await failure).toBeInstanceOf(NetworkError);
      expect(await failure).toMatchObject({ message: "The answer stopped arriving for 15 seconds" });
      expect(cancelled.value).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a body that ends halfway is the JSON reader's error, as any unreadable answer", async () => {
    const { client } = clientWith(() => brokenAnswer("truncate"));
    const failure = await client.listThreads().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(SyntaxError);
  });

  it("a body that keeps coming, slowly, is read to its end", async () => {
    vi.useFakeTimers();
    try {
      const pieces = ['{"threads":', '[{"id":"a"}]', "}"];
      const body = new ReadableStream<Uint8Array>({
        async pull(controller) {
          await new Promise((resolve) => setTimeout(resolve, BODY_IDLE_TIMEOUT_MS - 1000));
          const piece = pieces.shift();
          if (piece === undefined) controller.close();
          else controller.enqueue(new TextEncoder().encode(piece));
        },
      });
      const { client } = clientWith(() => new Response(body, { status: 200 }));
      const list = client.listThreads();
      await vi.advanceTimersByTimeAsync(4 * BODY_IDLE_TIMEOUT_MS);
      expect(await list).toEqual({ threads: [{ id: "a" }] });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("parseBatchResponse", () => {
  const thread = (id: string, extra = {}) => JSON.stringify({ id, messages: [{ id: `${id}m` }], ...extra });

  it("leaves a failed item out and keeps the others", () => {
    const text = multipartAnswer("resp", [
      { status: 200, body: thread("a") },
      { status: 404, body: '{"error":{"code":404,"message":"Not Found"}}' },
    ]);
    const { threads, retryable } = parseBatchResponse("multipart/mixed; boundary=resp", text, ["a", "b"]);
    expect([...threads.keys()]).toEqual(["a"]);
    expect(retryable).toEqual([]);
  });

  // The form of Google's documented batch answer: a response Content-ID that
  // carries more than the item number, headers without a colon, JSON over
  // several lines, and a preamble-free body closed by the close delimiter.
  const documented = [
    "--batch_foobarbaz",
    "Content-Type: application/http",
    "Content-ID: <response-item0:12930812@barnyard.example.com>",
    "",
    "HTTP/1.1 200 OK",
    "Content-Type application/json",
    'ETag: "etag/pony"',
    "",
    "{",
    '  "id": "a",',
    '  "messages": [{ "id": "am" }]',
    "}",
    "--batch_foobarbaz",
    "Content-Type: application/http",
    "Content-ID: <response-item1:12930812@barnyard.example.com>",
    "",
    "HTTP/1.1 503 Service Unavailable",
    "Content-Type: application/json",
    "",
    '{"error":{"code":503}}',
    "--batch_foobarbaz--",
    "",
  ];

  it.each<[string, string, string]>([
    ["the documented answer", "multipart/mixed; boundary=batch_foobarbaz", documented.join("\r\n")],
    ["a quoted boundary", 'multipart/mixed; boundary="batch_foobarbaz"', documented.join("\r\n")],
    ["a parameter after the boundary", "multipart/mixed; boundary=batch_foobarbaz; charset=UTF-8", documented.join("\r\n")],
    ["a parameter before a quoted boundary", 'multipart/mixed; charset="UTF-8"; BOUNDARY="batch_foobarbaz"', documented.join("\r\n")],
    ["lines that end in LF only", "multipart/mixed; boundary=batch_foobarbaz", documented.join("\n")],
    ["a preamble, padding after delimiters and an epilogue", "multipart/mixed; boundary=batch_foobarbaz",
      ["preamble to ignore", ...documented.map((line) => (line.startsWith("--batch") ? `${line}  ` : line)), "epilogue"].join("\r\n")],
  ])("reads %s", (_name, contentType, text) => {
    const { threads, retryable } = parseBatchResponse(contentType, text, ["a", "b"]);
    expect([...threads.keys()]).toEqual(["a"]);
    expect(threads.get("a")?.messages?.[0].id).toBe("am");
    expect(retryable).toEqual(["b"]);
  });

  it.each<[string, string, string]>([
    ["a boundary that does not match the body", "multipart/mixed; boundary=other", documented.join("\r\n")],
    ["an empty body", "multipart/mixed; boundary=batch_foobarbaz", ""],
    ["a body of garbage", "multipart/mixed; boundary=batch_foobarbaz", "<html>Bad gateway</html>"],
  ])("fails, never gives an empty list, on %s", (_name, contentType, text) => {
    expect(() => parseBatchResponse(contentType, text, ["a"])).toThrowError("Batch API error: no readable part in the answer");
  });

  it("skips pieces without header blocks or JSON, and lets a later id win", () => {
    const text =
      "--r\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\n\r\n" +
      thread("a", { snippet: "first" }) +
      "\r\n--r\r\nno header block at all\r\n" +
      "--r\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK but no blank line\r\n" +
      "--r\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\n\r\n{not json\r\n" +
      "--r\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\n\r\n" +
      '{"id":"","messages":[]}\r\n' +
      "--r\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\n\r\n" +
      thread("a", { snippet: "second" }) +
      "\r\n--r--";
    const { threads } = parseBatchResponse("multipart/mixed; boundary= r ", text);
    expect([...threads.keys()]).toEqual(["a"]);
    expect(threads.get("a")?.snippet).toBe("second");
  });

  it("names the items that answered 429 or a 5xx by their Content-ID", () => {
    const text = multipartAnswer("resp", [
      { status: 429, body: '{"error":{"code":429,"message":"Too many concurrent requests for user"}}', contentId: "<response-item2>" },
      { status: 200, body: thread("a") },
      { status: 503, body: "Service Unavailable", contentId: "<response-item1>" },
      { status: 404, body: '{"error":{"code":404}}', contentId: "<response-item3>" },
    ]);
    const { threads, retryable } = parseBatchResponse("multipart/mixed; boundary=resp", text, ["a", "b", "c", "d"]);
    expect([...threads.keys()]).toEqual(["a"]);
    expect(retryable.sort()).toEqual(["b", "c"]);
  });

  it("asks again for every missing id when a passing failure names no item", () => {
    const text = multipartAnswer("resp", [
      { status: 200, body: thread("a") },
      { status: 429, body: "{}", contentId: "<unknown>" },
    ]);
    expect(parseBatchResponse("multipart/mixed; boundary=resp", text, ["a", "b", "c"]).retryable).toEqual(["b", "c"]);
  });
});

describe("MailClient.getAttachment", () => {
  it("asks the attachments endpoint and gives the base64url data, reporting progress", async () => {
    const data = "A".repeat(40_000);
    const body = JSON.stringify({ size: 30_000, data });
    const { client, fetch } = clientWith(() => {
      // Two chunks, so progress is heard more than once.
      const bytes = new TextEncoder().encode(body);
      const stream = new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(bytes.subarray(0, 20_000));
          controller.enqueue(bytes.subarray(20_000));
          controller.close();
        },
      });
      return new Response(stream, { status: 200, headers: { "Content-Length": String(bytes.length) } });
    });
    const heard: number[] = [];
    expect(await client.getAttachment("m/1", "ANG jd", (fraction) => heard.push(fraction))).toBe(data);
    expect(fetch.requests[0].url).toBe(`${REST}/messages/m%2F1/attachments/ANG%20jd`);
    expect(heard.length).toBe(2);
    expect(heard[1]).toBe(1);
  });

  it("fails on an error answer", async () => {
    const { client } = clientWith(() => json({ error: { code: 400 } }, 400, "Bad Request"));
    await expect(client.getAttachment("m1", "x")).rejects.toThrow("Gmail API error: 400 Bad Request");
  });
});

describe("MailClient.getThreadStart", () => {
  const html = "<p>Harbour figures for the month.</p>\n".repeat(200);
  const answer = JSON.stringify({
    id: "t1",
    messages: [
      {
        id: "m1",
        labelIds: ["INBOX"],
        internalDate: "1700000000000",
        payload: { partId: "", mimeType: "text/html", filename: "", headers: [{ name: "Subject", value: "Digest" }], body: { size: html.length, data: encodeBase64Url(html) } },
      },
    ],
  });
  // The answer in pieces of 1,000 bytes; with `pauseAfter`, the rest waits until `go` is called.
  const streamOf = (text: string, pauseAfter = Infinity) => {
    const bytes = new TextEncoder().encode(text);
    const seen = { sent: 0, cancelled: false };
    let go!: () => void;
    const paused = new Promise<void>((resolve) => (go = resolve));
    const stream = new ReadableStream<Uint8Array>(
      {
        async pull(controller) {
          if (seen.sent >= pauseAfter) await paused;
          if (seen.sent >= bytes.length) return controller.close();
          controller.enqueue(bytes.subarray(seen.sent, seen.sent + 1000));
          seen.sent += 1000;
        },
        cancel() {
          seen.cancelled = true;
        },
      },
      { highWaterMark: 0 },
    );
    return { response: new Response(stream, { status: 200 }), seen, go };
  };

  const streamed = () => streamOf(answer);

  it("gives the first screen from the answer's start and cancels the rest of it", async () => {
    const answerStream = streamed();
    const { client } = clientWith(() => answerStream.response);
    const start = await client.getThreadStart("t1", { known: [{ id: "m1", sizeEstimate: 6000 }], exactChars: 30, longerThan: 1000 });
    expect(isThreadPreview(start) && start.starts.get("m1")?.get("")).toBe(html.slice(0, 30));
    expect(isThreadPreview(start) && start.unread).toBe("messages");
    // The body's first 1,334 base64url units tell it is over the limit: a quarter of the answer.
    expect(answerStream.seen.cancelled).toBe(true);
    expect(answerStream.seen.sent).toBeLessThan(answer.length / 2);
  });

  it("reads the whole thread when no body is over the limit", async () => {
    const answerStream = streamed();
    const { client } = clientWith(() => answerStream.response);
    expect(await client.getThreadStart("t1", { known: [{ id: "m1", sizeEstimate: 6000 }], exactChars: 30, longerThan: 100_000 })).toEqual(JSON.parse(answer));
    expect(answerStream.seen.cancelled).toBe(false);
  });

  it("reads to the end, keeping only the body's start, when the listing did not know the thread as it is", async () => {
    const answerStream = streamed();
    const { client } = clientWith(() => answerStream.response);
    const start = await client.getThreadStart("t1", { known: [{ id: "another", sizeEstimate: 6000 }], exactChars: 30, longerThan: 1000 });
    expect(answerStream.seen.cancelled).toBe(false);
    expect(answerStream.seen.sent).toBeGreaterThanOrEqual(answer.length);
    expect(isThreadPreview(start) && start.starts.get("m1")?.get("")).toBe(html.slice(0, 30));
    expect(isThreadPreview(start) && start.thread.messages?.[0]?.payload?.body).toEqual({ size: html.length });
  });

  // A newsletter's shape: the HTML alternative, then an attachment the first screen cannot know of.
  const mixed = JSON.stringify({
    id: "t1",
    messages: [
      {
        id: "m1",
        labelIds: ["INBOX"],
        internalDate: "1700000000000",
        payload: {
          partId: "",
          mimeType: "multipart/mixed",
          filename: "",
          headers: [{ name: "Subject", value: "Digest" }],
          body: { size: 0 },
          parts: [
            { partId: "0", mimeType: "text/html", filename: "", headers: [], body: { size: html.length, data: encodeBase64Url(html) } },
            { partId: "1", mimeType: "application/pdf", filename: "minutes.pdf", headers: [], body: { attachmentId: "att-1", size: 5000 } },
          ],
        },
      },
    ],
  });
  it("gives the first screen of a multipart body early, cancelling the rest, whose parts a read to the end gives", async () => {
    const first = streamOf(mixed);
    const { client } = clientWith(() => first.response);
    const start = await client.getThreadStart("t1", { known: [{ id: "m1", sizeEstimate: 6000 }], exactChars: 30, longerThan: 1000 });
    expect(isThreadPreview(start) && start.starts.get("m1")?.get("0")).toBe(html.slice(0, 30));
    expect(isThreadPreview(start) && start.unread).toBe("parts");
    expect(first.seen.cancelled).toBe(true);
    expect(first.seen.sent).toBeLessThan(mixed.length / 2);
    const second = streamOf(mixed);
    const again = await clientWith(() => second.response).client.getThreadStart("t1", { exactChars: 30, longerThan: 1000 });
    expect(second.seen.cancelled).toBe(false);
    expect(isThreadPreview(again) && again.unread).toBeUndefined();
    expect(isThreadPreview(again) && again.thread.messages?.[0]?.payload?.parts?.[1]?.filename).toBe("minutes.pdf");
    expect(isThreadPreview(again) && again.starts.get("m1")?.get("0")).toBe(html.slice(0, 30));
  });

  it("stops a read to the end when asked to", async () => {
    const answerStream = streamOf(mixed, 2000);
    const { client } = clientWith(() => answerStream.response);
    const stop = new AbortController();
    const reading = client.getThreadStart("t1", { exactChars: 30, longerThan: 1000 }, stop.signal);
    await vi.waitFor(() => expect(answerStream.seen.sent).toBe(2000));
    stop.abort();
    answerStream.go();
    await expect(reading).rejects.toThrow(READ_STOPPED);
    expect(answerStream.seen.cancelled).toBe(true);
    expect(answerStream.seen.sent).toBeLessThan(mixed.length);
  });
});
