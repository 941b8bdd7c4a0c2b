// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { type FakeGoogle, startFakeGoogle } from "./client";
import { gmail } from "./testing";
import { MAX_JSON_BODY_BYTES, MAX_UPLOAD_BYTES } from "./upload";

let fake: FakeGoogle;
let token: string;

beforeAll(async () => {
  fake = await startFakeGoogle({ imap: false });
});
afterAll(() => fake.stop());
beforeEach(async () => {
  await fake.reset();
  token = (await fake.issueTokens()).access_token;
});

const message = (text = "Hello") => Buffer.from(`To: ann@example.com\r\nSubject: Up\r\nMIME-Version: 1.0\r\n\r\n${text}\r\n`);

function multipart(metadata: unknown, body: Buffer, type = "message/rfc822"): { body: Buffer; contentType: string } {
  return {
    contentType: 'multipart/related; boundary="=_b"',
    body: Buffer.concat([
      Buffer.from(`--=_b\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n${JSON.stringify(metadata)}\r\n--=_b\r\nContent-Type: ${type}\r\n\r\n`),
      body,
      Buffer.from("\r\n--=_b--\r\n"),
    ]),
  };
}

function upload(path: string, method: string, query: string, body: Buffer, contentType: string): Promise<Response> {
  return fetch(`${fake.gmailBase}/upload/gmail/v1/users/me${path}?${query}`, { method, headers: { Authorization: `Bearer ${token}`, "Content-Type": contentType }, body: new Uint8Array(body) });
}

const rawOf = async (id: string) => Buffer.from(((await (await gmail(fake, token, `/messages/${id}?format=raw`)).json()) as { raw: string }).raw, "base64url");

describe("the upload face", () => {
  it("sends a message uploaded with uploadType=multipart, logged as messages.send", async () => {
    const { body, contentType } = multipart({}, message("uploaded"));
    const res = await upload("/messages/send", "POST", "uploadType=multipart", body, contentType);
    expect(res.status).toBe(200);
    const sent = (await res.json()) as { id: string; labelIds: string[] };
    expect(sent.labelIds).toContain("SENT");
    expect((await rawOf(sent.id)).toString()).toContain("uploaded");
    expect((await fake.requests({ endpoint: "gmail.messages.send" })).map((r) => r.path)).toEqual(["/upload/gmail/v1/users/me/messages/send"]);
  });

  it("sends a message uploaded alone with uploadType=media", async () => {
    const res = await upload("/messages/send", "POST", "uploadType=media", message(), "message/rfc822");
    expect(res.status).toBe(200);
  });

  it("creates, updates and sends a draft through uploads, the metadata's thread and id kept", async () => {
    const thread = await fake.deliver({ from: "Ann <ann@example.com>", subject: "Up", text: "first" });
    const first = multipart({ message: { threadId: thread.threadId } }, message("one"));
    const created = (await (await upload("/drafts", "POST", "uploadType=multipart", first.body, first.contentType)).json()) as { id: string; message: { threadId: string } };
    expect(created.message.threadId).toBe(thread.threadId);
    const second = multipart({ id: created.id, message: { threadId: thread.threadId } }, message("two"));
    expect((await upload(`/drafts/${created.id}`, "PUT", "uploadType=multipart", second.body, second.contentType)).status).toBe(200);
    const third = multipart({ id: created.id }, message("three"));
    const sent = await upload("/drafts/send", "POST", "uploadType=multipart", third.body, third.contentType);
    expect(sent.status).toBe(200);
    const { id } = (await sent.json()) as { id: string };
    expect((await rawOf(id)).toString()).toContain("three");
  });

  it.each([
    ["no upload type", "", "message/rfc822", message(), 400],
    ["a media part that is no message", "uploadType=multipart", "", Buffer.alloc(0), 400],
    ["media that is no message", "uploadType=media", "application/pdf", message(), 400],
  ])("refuses %s", async (_case, query, type, body, status) => {
    const request = type === "" ? multipart({}, message(), "application/pdf") : { body, contentType: type };
    const res = await upload("/messages/send", "POST", query, request.body, request.contentType);
    expect(res.status).toBe(status);
  });

  it("refuses a message over 35 MB (413)", async () => {
    const { body, contentType } = multipart({}, Buffer.concat([message(), Buffer.alloc(MAX_UPLOAD_BYTES, 65)]));
    const res = await upload("/messages/send", "POST", "uploadType=multipart", body, contentType);
    expect(res.status).toBe(413);
  });
});

describe("the JSON face", () => {
  it.each([
    ["/messages/send", "POST", (raw: string) => ({ raw })],
    ["/drafts", "POST", (raw: string) => ({ message: { raw } })],
  ])("refuses a body of more than a few megabytes on %s (413), as Gmail does", async (path, method, shape) => {
    const raw = Buffer.concat([message(), Buffer.alloc((MAX_JSON_BODY_BYTES * 3) / 4, 65)]).toString("base64url");
    const res = await gmail(fake, token, path, { method, body: JSON.stringify(shape(raw)) });
    expect(res.status).toBe(413);
    const small = await gmail(fake, token, path, { method, body: JSON.stringify(shape(message().toString("base64url"))) });
    expect(small.status).toBe(200);
  });
});
