// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { type FakeGoogle, startFakeGoogle } from "./client";
import { gmail } from "./testing";

let fake: FakeGoogle;
let token: string;

beforeAll(async () => {
  fake = await startFakeGoogle({ demo: true, imap: false });
});
afterAll(() => fake.stop());
beforeEach(async () => {
  await fake.reset();
  token = (await fake.issueTokens()).access_token;
});

// The request exactly as the page builds it.
function batchBody(ids: string[], boundary: string): string {
  const items = ids.map((id, i) =>
    [`--${boundary}`, "Content-Type: application/http", `Content-ID: <item${i}>`, "", `GET /gmail/v1/users/me/threads/${id}?format=metadata&metadataHeaders=From&metadataHeaders=Subject`, ""].join("\r\n"),
  );
  return items.join("\r\n") + `\r\n--${boundary}--`;
}

function sendBatch(body: string, boundary: string, auth: string | null = token): Promise<Response> {
  return fetch(`${fake.gmailBase}/batch/gmail/v1`, {
    method: "POST",
    headers: { ...(auth ? { Authorization: `Bearer ${auth}` } : {}), "Content-Type": `multipart/mixed; boundary=${boundary}` },
    body,
  });
}

interface Piece {
  contentId: string | undefined;
  status: number;
  json: any;
}

// Splits the answer the way the page does, keeping each part's Content-ID and status too.
function splitAnswer(contentType: string, text: string): Piece[] {
  const boundary = contentType.slice(contentType.indexOf("boundary=") + "boundary=".length).trim();
  const out: Piece[] = [];
  for (const raw of text.split(`--${boundary}`)) {
    const piece = raw.trim();
    if (piece === "" || piece === "--") continue;
    const [mime, rest] = [piece.slice(0, piece.indexOf("\r\n\r\n")), piece.slice(piece.indexOf("\r\n\r\n") + 4)];
    const http = rest.slice(0, rest.indexOf("\r\n\r\n"));
    out.push({
      contentId: /Content-ID: <([^>]+)>/.exec(mime)?.[1],
      status: Number(/^HTTP\/1\.1 (\d+)/.exec(http)?.[1]),
      json: JSON.parse(rest.slice(rest.indexOf("\r\n\r\n") + 4).trim()),
    });
  }
  return out;
}

async function inboxIds(n: number): Promise<string[]> {
  const res = await gmail(fake, token, `/threads?maxResults=${n}&labelIds=INBOX`);
  return ((await res.json()) as { threads: Array<{ id: string }> }).threads.map((t) => t.id);
}

describe("batch endpoint", () => {
  it("answers 60 metadata requests in one multipart response, a bad id as a per-item 404", async () => {
    const ids = await inboxIds(59);
    ids.splice(30, 0, "ffffffffffff0000");
    const boundary = `batch_inbox_${Date.now()}`;
    const res = await sendBatch(batchBody(ids, boundary), boundary);
    expect(res.status).toBe(200);
    const contentType = res.headers.get("content-type")!;
    expect(contentType).toMatch(/^multipart\/mixed; boundary=batch_[A-Za-z0-9_-]+$/);
    expect(contentType).not.toContain(boundary);
    const pieces = splitAnswer(contentType, await res.text());
    expect(pieces).toHaveLength(60);
    pieces.forEach((p, i) => {
      expect(p.contentId).toBe(`response-item${i}`);
      if (i === 30) {
        expect(p.status).toBe(404);
        expect(p.json.error).toMatchObject({ code: 404, status: "NOT_FOUND" });
      } else {
        expect(p.status).toBe(200);
        expect(p.json.id).toBe(ids[i]);
        expect(p.json.messages[0].payload.headers.map((h: { name: string }) => h.name).sort()).toEqual(["From", "Subject"]);
      }
    });
    const log = await fake.requests({ endpoint: "gmail.threads.get" });
    expect(log).toHaveLength(60);
    expect(log.every((e) => e.batch !== undefined)).toBe(true);
  });

  it("answers each part with a 401 when the batch carries no credentials", async () => {
    const ids = await inboxIds(3);
    const res = await sendBatch(batchBody(ids, "b1"), "b1", null);
    expect(res.status).toBe(200);
    const pieces = splitAnswer(res.headers.get("content-type")!, await res.text());
    expect(pieces.map((p) => p.status)).toEqual([401, 401, 401]);
  });

  it("refuses more than 100 parts and a body that is not multipart", async () => {
    const ids = Array.from({ length: 101 }, (_, i) => (0x1000 + i).toString(16));
    expect((await sendBatch(batchBody(ids, "b2"), "b2")).status).toBe(400);
    const notMultipart = await fetch(`${fake.gmailBase}/batch/gmail/v1`, { method: "POST", headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" }, body: "{}" });
    expect(notMultipart.status).toBe(400);
  });
});
