// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { type FakeGoogle, startFakeGoogle } from "./client";
import { largeMail, largeThread } from "./largeMail";
import { gmail } from "./testing";

type Json = Record<string, any>;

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

async function getJson(path: string): Promise<Json> {
  const res = await gmail(fake, token, path);
  expect(res.status).toBe(200);
  return (await res.json()) as Json;
}

const labelsOfThread = async (id: string) => {
  const t = await getJson(`/threads/${id}?format=minimal`);
  return new Set((t["messages"] as Json[]).flatMap((m) => m["labelIds"] ?? []));
};

describe("threads.list", () => {
  it("pages through a label without overlap and ends without a token", async () => {
    const seen = new Set<string>();
    let pageToken: string | undefined;
    let pages = 0;
    do {
      const page = await getJson(`/threads?maxResults=60&labelIds=INBOX${pageToken ? `&pageToken=${pageToken}` : ""}`);
      const threads = page["threads"] as Json[];
      expect(threads.length).toBeLessThanOrEqual(60);
      for (const t of threads) {
        expect(seen.has(t["id"])).toBe(false);
        seen.add(t["id"]);
        expect(typeof t["snippet"]).toBe("string");
      }
      pageToken = page["nextPageToken"];
      pages++;
    } while (pageToken);
    expect(pages).toBeGreaterThan(1);
    for (const id of [...seen].slice(0, 10)) expect((await labelsOfThread(id)).has("INBOX")).toBe(true);
  });

  it("orders threads by their newest message", async () => {
    const page = await getJson("/threads?maxResults=30&labelIds=INBOX");
    const latest: number[] = [];
    for (const t of page["threads"] as Json[]) {
      const full = await getJson(`/threads/${t["id"]}?format=minimal`);
      latest.push(Math.max(...(full["messages"] as Json[]).map((m) => Number(m["internalDate"]))));
    }
    expect([...latest].sort((a, b) => b - a)).toEqual(latest);
  });

  it("filters by every given label and leaves trash and spam out of all mail", async () => {
    const starredInbox = await getJson("/threads?labelIds=INBOX&labelIds=STARRED&maxResults=500");
    expect((starredInbox["threads"] as Json[]).length).toBeGreaterThan(0);
    for (const t of starredInbox["threads"] as Json[]) {
      const labels = await labelsOfThread(t["id"]);
      expect(labels.has("INBOX") && labels.has("STARRED")).toBe(true);
    }
    const all = await getJson("/threads?maxResults=500");
    const inbox = await getJson("/threads?maxResults=500&labelIds=INBOX");
    expect((all["threads"] as Json[]).length).toBeGreaterThan((inbox["threads"] as Json[]).length);
    const trash = await getJson("/threads?labelIds=TRASH");
    const allIds = new Set((all["threads"] as Json[]).map((t) => t["id"]));
    for (const t of trash["threads"] as Json[]) expect(allIds.has(t["id"])).toBe(false);
  });

  it("answers an empty label without a threads member", async () => {
    const empty = await getJson("/threads?labelIds=DRAFT");
    expect(empty).toEqual({ resultSizeEstimate: 0 });
  });

  it("refuses a page token it did not issue", async () => {
    const res = await gmail(fake, token, "/threads?pageToken=bogus");
    expect(res.status).toBe(400);
  });

  it.each([
    ["is:unread", (m: Json) => m["labelIds"].includes("UNREAD")],
    ["is:starred", (m: Json) => m["labelIds"].includes("STARRED")],
    ["from:circlely.example", (m: Json) => header(m, "From").includes("circlely.example")],
    ['subject:"nightly build"', (m: Json) => /nightly build/i.test(header(m, "Subject"))],
    ["label:receipts", (m: Json) => m["labelIds"].includes("Label_1")],
    ['"lentil soup"', (m: Json) => /lentil soup/i.test(m["snippet"])],
    ["to:harbor-dev@lists.harbor.example is:unread", (m: Json) => m["labelIds"].includes("UNREAD") && header(m, "To").includes("harbor-dev")],
  ])("q=%s matches only messages that fit", async (q, fits) => {
    const page = await getJson(`/threads?q=${encodeURIComponent(q)}&maxResults=15`);
    const threads = (page["threads"] as Json[]) ?? [];
    expect(threads.length).toBeGreaterThan(0);
    for (const t of threads) {
      const full = await getJson(`/threads/${t["id"]}?format=metadata&metadataHeaders=From&metadataHeaders=Subject&metadataHeaders=To`);
      expect((full["messages"] as Json[]).some(fits)).toBe(true);
    }
  });
});

function header(message: Json, name: string): string {
  return ((message["payload"]["headers"] as Json[]).find((h) => h["name"].toLowerCase() === name.toLowerCase())?.["value"] as string) ?? "";
}

describe("threads.get", () => {
  it("carries only the asked headers in metadata form, with labels, snippet and date", async () => {
    const id = ((await getJson("/threads?maxResults=1"))["threads"] as Json[])[0]!["id"];
    const t = await getJson(`/threads/${id}?format=metadata&metadataHeaders=From&metadataHeaders=Subject`);
    for (const m of t["messages"] as Json[]) {
      const names = (m["payload"]["headers"] as Json[]).map((h) => h["name"]);
      expect(names.sort()).toEqual(["From", "Subject"]);
      expect(m["payload"]["parts"]).toBeUndefined();
      expect(m["internalDate"]).toMatch(/^\d+$/);
      expect(typeof m["snippet"]).toBe("string");
      expect(Array.isArray(m["labelIds"])).toBe(true);
    }
  });

  it("gives the whole part tree with base64url bodies in full form", async () => {
    const delivered = await fake.deliver({ from: "Zoë <zoe@example.org>", subject: "Grüße ✓", text: "plain ünïcode", html: "<p>html ünïcode</p>" });
    const t = await getJson(`/threads/${delivered.threadId}?format=full`);
    const payload = (t["messages"] as Json[])[0]!["payload"];
    expect(payload["mimeType"]).toBe("multipart/alternative");
    expect(header({ payload }, "Subject")).toBe("Grüße ✓");
    expect(header({ payload }, "From")).toBe("Zoë <zoe@example.org>");
    const [plain, html] = payload["parts"] as Json[];
    expect(Buffer.from(plain!["body"]["data"], "base64url").toString("utf8")).toBe("plain ünïcode");
    expect(Buffer.from(html!["body"]["data"], "base64url").toString("utf8")).toBe("<p>html ünïcode</p>");
    expect(html!["body"]["data"]).not.toMatch(/[+/=]/);
  });

  it("streams a large body as the same JSON text, its length declared", async () => {
    const html = `<p>Grüße ✓ ${"harbour ".repeat(40_000)}</p>`;
    const delivered = await fake.deliver({ from: "Harbour <committee@harbour.example>", subject: "Digest", html });
    const res = await gmail(fake, token, `/threads/${delivered.threadId}?format=full`);
    const text = await res.text();
    expect(Number(res.headers.get("Content-Length"))).toBe(Buffer.byteLength(text));
    const t = JSON.parse(text) as Json;
    expect(text).toBe(JSON.stringify(t, null, 2) + "\n");
    const parts = [t["messages"][0]["payload"], ...(t["messages"][0]["payload"]["parts"] ?? [])] as Json[];
    const shown = parts.find((part) => part["mimeType"] === "text/html")!;
    expect(Buffer.from(shown["body"]["data"], "base64url").toString("utf8")).toBe(html);
  });

  // The large mail of the benchmarks: every shape's tree, its large HTML body streamed inline, its files by reference.
  it.each([
    ["single", [["text/html", ""]]],
    ["alternative", [["multipart/alternative", ""], ["text/plain", ""], ["text/html", ""]]],
    ["utf8", [["multipart/alternative", ""], ["text/plain", ""], ["text/html", ""]]],
    ["mixed", [["multipart/mixed", ""], ["multipart/alternative", ""], ["text/plain", ""], ["text/html", ""], ["application/pdf", "harbour-minutes.pdf"]]],
    ["related", [["multipart/alternative", ""], ["text/plain", ""], ["multipart/related", ""], ["text/html", ""], ["image/png", "banner.png"]]],
  ] as const)("gives the large %s mail's part tree, its HTML inline and its files by reference", async (shape, tree) => {
    const raw = largeMail(shape, 200_000, Date.parse("2026-03-01T10:00:00Z"));
    const delivered = await fake.deliver({ raw, labelIds: ["INBOX"] });
    const t = await getJson(`/threads/${delivered.threadId}?format=full`);
    const flat = (part: Json): Json[] => [part, ...((part["parts"] as Json[] | undefined) ?? []).flatMap(flat)];
    const parts = flat(t["messages"][0]["payload"]);
    expect(parts.map((part) => [part["mimeType"], part["filename"]])).toEqual(tree);
    const html = parts.find((part) => part["mimeType"] === "text/html")!;
    const text = Buffer.from(html["body"]["data"], "base64url").toString("utf8");
    expect(Buffer.byteLength(text)).toBeGreaterThan(200_000);
    expect(text.includes("Grüße")).toBe(shape === "utf8");
    for (const file of parts.filter((part) => part["filename"] !== "")) expect(file["body"]).toEqual({ attachmentId: expect.any(String), size: expect.any(Number) });
  });

  it("threads the large thread of three, the middle one large", async () => {
    const [first, ...rest] = largeThread(200_000, Date.parse("2026-03-01T10:00:00Z"));
    const { threadId } = await fake.deliver({ raw: first!, labelIds: ["INBOX"] });
    for (const raw of rest) await fake.deliver({ raw, labelIds: ["INBOX"], threadId });
    const t = await getJson(`/threads/${threadId}?format=full`);
    const sizes = (t["messages"] as Json[]).map((message) => message["payload"]["body"]["size"] as number);
    expect(sizes).toHaveLength(3);
    expect(sizes[1]).toBeGreaterThan(200_000);
    expect(Math.max(sizes[0]!, sizes[2]!)).toBeLessThan(100);
  });

  it.each([
    ["an unknown id", "/threads/ffffffffffff0000", 404],
    ["a malformed id", "/threads/not-an-id", 400],
    ["an unknown message", "/messages/ffffffffffff0000", 404],
  ])("answers %s with Google's error body", async (_n, path, status) => {
    const res = await gmail(fake, token, path);
    expect(res.status).toBe(status);
    const body = (await res.json()) as Json;
    expect(body["error"]["code"]).toBe(status);
    expect(body["error"]["status"]).toBe(status === 404 ? "NOT_FOUND" : "INVALID_ARGUMENT");
  });
});

describe("changes", () => {
  it("archives, stars, reads and trashes a thread", async () => {
    const id = ((await getJson("/threads?labelIds=INBOX&labelIds=UNREAD&maxResults=1"))["threads"] as Json[])[0]!["id"];
    const post = (path: string, body?: unknown) => gmail(fake, token, path, { method: "POST", ...(body ? { body: JSON.stringify(body) } : {}) });
    expect((await post(`/threads/${id}/modify`, { removeLabelIds: ["INBOX", "UNREAD"], addLabelIds: ["STARRED"] })).status).toBe(200);
    let labels = await labelsOfThread(id);
    expect([labels.has("INBOX"), labels.has("UNREAD"), labels.has("STARRED")]).toEqual([false, false, true]);
    expect((await post(`/threads/${id}/trash`)).status).toBe(200);
    labels = await labelsOfThread(id);
    expect(labels.has("TRASH")).toBe(true);
    const inbox = await getJson("/threads?maxResults=500&labelIds=INBOX");
    expect((inbox["threads"] as Json[]).some((t) => t["id"] === id)).toBe(false);
    expect((await post(`/threads/${id}/modify`, { addLabelIds: ["NO_SUCH_LABEL"] })).status).toBe(400);
  });

  it("sends the page's raw text, joining the thread it answers", async () => {
    const original = await fake.deliver({ from: "Ingrid <ingrid@example.org>", to: fake.email, subject: "Plans", text: "Shall we?", messageId: "<plans-1@example.org>" });
    const reply = ["To: Ingrid <ingrid@example.org>", "Subject: Re: Plans", "In-Reply-To: <plans-1@example.org>", "References: <plans-1@example.org>", 'Content-Type: text/plain; charset="UTF-8"', "", "Ja, gerne — bis später!\nR."].join("\r\n");
    const res = await gmail(fake, token, "/messages/send", { method: "POST", body: JSON.stringify({ raw: Buffer.from(reply, "utf8").toString("base64url"), threadId: original.threadId }) });
    expect(res.status).toBe(200);
    const sent = (await res.json()) as Json;
    expect(sent["threadId"]).toBe(original.threadId);
    expect(sent["labelIds"]).toContain("SENT");
    const stored = await fake.message(sent["id"]);
    expect(Buffer.from((stored as Json)["payload"]["body"]["data"], "base64url").toString("utf8")).toBe("Ja, gerne — bis später!\nR.");

    const fresh = ["To: a@example.net", "Subject: Hello", 'Content-Type: text/plain; charset="UTF-8"', "", "Hi"].join("\r\n");
    const res2 = await gmail(fake, token, "/messages/send", { method: "POST", body: JSON.stringify({ raw: Buffer.from(fresh).toString("base64url") }) });
    expect(((await res2.json()) as Json)["threadId"]).not.toBe(original.threadId);

    const bad = await gmail(fake, token, "/messages/send", { method: "POST", body: JSON.stringify({ raw: "%%%" }) });
    expect(bad.status).toBe(400);
  });

  it("counts a label's unread threads, and follows reads, archives and trash", async () => {
    const user = ((await getJson("/labels")) as { labels: Json[] }).labels.find((l) => l["type"] === "user")!;
    const counts = async (id: string) => {
      const label = await getJson(`/labels/${encodeURIComponent(id)}`);
      expect(label["id"]).toBe(id);
      return label["threadsUnread"] as number;
    };
    const inboxBefore = await counts("INBOX");
    const userBefore = await counts(user["id"]);
    const a = await fake.deliver({ from: "Ada <ada@example.org>", to: fake.email, subject: "One", text: "1" });
    await fake.deliver({ from: "Ada <ada@example.org>", to: fake.email, subject: "Re: One", text: "2", threadId: a.threadId });
    const b = await fake.deliver({ from: "Bo <bo@example.org>", to: fake.email, subject: "Two", text: "x", labelIds: ["INBOX", "UNREAD", user["id"]] });
    expect(await counts("INBOX")).toBe(inboxBefore + 2);
    expect(await counts(user["id"])).toBe(userBefore + 1);
    const post = (path: string, body?: unknown) => gmail(fake, token, path, { method: "POST", ...(body ? { body: JSON.stringify(body) } : {}) });
    await post(`/threads/${a.threadId}/modify`, { removeLabelIds: ["UNREAD"] });
    expect(await counts("INBOX")).toBe(inboxBefore + 1);
    await post(`/threads/${b.threadId}/modify`, { removeLabelIds: ["INBOX"] });
    expect(await counts("INBOX")).toBe(inboxBefore);
    expect(await counts(user["id"])).toBe(userBefore + 1);
    await post(`/threads/${b.threadId}/trash`);
    expect(await counts(user["id"])).toBe(userBefore);
    expect(await counts("TRASH")).toBeGreaterThanOrEqual(1);
    expect((await gmail(fake, token, "/labels/Label_999")).status).toBe(404);
  });

  it("lists labels with system and user kinds", async () => {
    const { labels } = (await getJson("/labels")) as { labels: Json[] };
    expect(labels.find((l) => l["id"] === "INBOX")).toMatchObject({ type: "system" });
    expect(labels.filter((l) => l["type"] === "user").map((l) => l["name"])).toContain("Été 2024");
  });

  it("creates a user label once and refuses its name again", async () => {
    const created = await gmail(fake, token, "/labels", { method: "POST", body: JSON.stringify({ name: "Receipts 2026" }) });
    expect(created.status).toBe(200);
    expect(await created.json()).toMatchObject({ name: "Receipts 2026", type: "user" });
    const again = await gmail(fake, token, "/labels", { method: "POST", body: JSON.stringify({ name: "receipts 2026" }) });
    expect(again.status).toBe(409);
    const { labels } = (await getJson("/labels")) as { labels: Json[] };
    expect(labels.filter((l) => l["name"] === "Receipts 2026")).toHaveLength(1);
  });
});

describe("credentials", () => {
  it.each([
    ["no token", null, "required"],
    ["an unknown token", "ya29.nonsense", "authError"],
  ])("answers %s with Google's 401 body", async (_n, t, reason) => {
    const res = await gmail(fake, t, "/labels");
    expect(res.status).toBe(401);
    expect(res.headers.get("www-authenticate")).toContain("Bearer");
    const body = (await res.json()) as Json;
    expect(body["error"]).toMatchObject({ code: 401, status: "UNAUTHENTICATED" });
    expect(body["error"]["errors"][0]["reason"]).toBe(reason);
  });

  it.each([
    ["expired", (t: string) => fake.expireTokens(t)],
    ["revoked", (t: string) => fake.revokeTokens(t)],
  ])("refuses a token once it is %s", async (_n, change) => {
    expect((await gmail(fake, token, "/labels")).status).toBe(200);
    await change(token);
    expect((await gmail(fake, token, "/labels")).status).toBe(401);
  });

  it("refuses Gmail calls for a token without a Gmail scope", async () => {
    const narrow = await fake.issueTokens({ scopes: ["openid", "https://www.googleapis.com/auth/userinfo.email"] });
    expect((await gmail(fake, narrow.access_token, "/labels")).status).toBe(403);
  });
});

describe("userinfo and CORS", () => {
  it("gives the profile and serves its picture", async () => {
    const res = await fetch(`${fake.userinfoBase}/oauth2/v3/userinfo`, { headers: { Authorization: `Bearer ${token}` } });
    const info = (await res.json()) as Json;
    expect(info).toMatchObject({ email: fake.email, name: "Robin Ashdown" });
    const picture = await fetch(info["picture"]);
    expect(picture.headers.get("content-type")).toBe("image/png");
    expect(Buffer.from(await picture.arrayBuffer()).subarray(1, 4).toString()).toBe("PNG");
    expect((await fetch(`${fake.userinfoBase}/oauth2/v3/userinfo`)).status).toBe(401);
  });

  it("answers the page's preflight and marks answers readable by its origin", async () => {
    const origin = "tarnwell://localhost";
    const pre = await fetch(`${fake.gmailBase}/gmail/v1/users/me/threads`, {
      method: "OPTIONS",
      headers: { Origin: origin, "Access-Control-Request-Method": "GET", "Access-Control-Request-Headers": "authorization,content-type" },
    });
    expect(pre.status).toBe(200);
    expect(pre.headers.get("access-control-allow-origin")).toBe(origin);
    expect(pre.headers.get("access-control-allow-headers")?.toLowerCase()).toContain("authorization");
    expect(pre.headers.get("access-control-allow-headers")?.toLowerCase()).toContain("content-type");
    const res = await gmail(fake, null, "/labels", { headers: { Origin: origin } });
    expect(res.status).toBe(401);
    expect(res.headers.get("access-control-allow-origin")).toBe(origin);
  });
});

describe("attachments and nested messages", () => {
  const pdf = Buffer.from("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n%%EOF\n", "latin1");
  const raw = [
    "From: Jörg <joerg@example.de>",
    "To: me@example.com",
    "Subject: Unterlagen",
    "MIME-Version: 1.0",
    'Content-Type: multipart/mixed; boundary="outer"',
    "",
    "--outer",
    'Content-Type: multipart/related; boundary="rel"',
    "",
    "--rel",
    'Content-Type: text/html; charset="iso-8859-1"',
    "Content-Transfer-Encoding: quoted-printable",
    "",
    '<p>Gr=FC=DFe <img src=3D"cid:logo@x"></p>',
    "--rel",
    "Content-Type: image/png",
    "Content-ID: <logo@x>",
    "Content-Transfer-Encoding: base64",
    "",
    "iVBORw0KGgo=",
    "--rel--",
    "--outer",
    "Content-Type: application/pdf; name*=UTF-8''Bericht%20M%C3%A4rz.pdf",
    "Content-Disposition: attachment; filename*=UTF-8''Bericht%20M%C3%A4rz.pdf",
    "Content-Transfer-Encoding: base64",
    "",
    pdf.toString("base64"),
    "--outer",
    "Content-Type: message/rfc822",
    "",
    "From: Ada <ada@example.org>",
    "Subject: Original",
    "",
    "The forwarded text.",
    "--outer--",
  ].join("\r\n");

  it("serves parts by attachment id, nests a message/rfc822 part and reads RFC 2231 names", async () => {
    const { id } = await fake.deliver({ raw });
    const message = await getJson(`/messages/${id}?format=full`);
    const [related, file, forwarded] = message["payload"]["parts"] as Json[];
    expect(Buffer.from(related["parts"][0]["body"]["data"], "base64url").toString("latin1")).toBe('<p>Grüße <img src="cid:logo@x"></p>');
    const image = related["parts"][1];
    expect(image["partId"]).toBe("0.1");
    expect(image["body"]["attachmentId"]).toBeTruthy();
    expect(file["filename"]).toBe("Bericht März.pdf");
    expect(file["body"]["size"]).toBe(pdf.length);
    expect(forwarded["mimeType"]).toBe("message/rfc822");
    const inner = forwarded["parts"][0];
    expect(inner["headers"]).toContainEqual({ name: "Subject", value: "Original" });
    expect(Buffer.from(inner["body"]["data"], "base64url").toString("utf8")).toBe("The forwarded text.");

    const got = await getJson(`/messages/${id}/attachments/${file["body"]["attachmentId"]}`);
    expect(got["size"]).toBe(pdf.length);
    expect(Buffer.from(got["data"], "base64url").equals(pdf)).toBe(true);
    const png = await getJson(`/messages/${id}/attachments/${image["body"]["attachmentId"]}`);
    expect(Buffer.from(png["data"], "base64url").toString("base64")).toBe("iVBORw0KGgo=");

    expect((await gmail(fake, token, `/messages/${id}/attachments/nonsense`)).status).toBe(400);
    expect((await gmail(fake, token, `/messages/ffff0000/attachments/${file["body"]["attachmentId"]}`)).status).toBe(404);
    const log = await fake.requests({ endpoint: "gmail.messages.attachments.get" });
    expect(log.length).toBeGreaterThanOrEqual(2);
  });
});

describe("settings.sendAs", () => {
  it("lists the account's own address first, then the aliases added, until a reset", async () => {
    const own = (await getJson("/settings/sendAs"))["sendAs"] as Json[];
    expect(own).toHaveLength(1);
    expect(own[0]).toMatchObject({ isPrimary: true, isDefault: true });
    await fake.addSendAs("work@example.org", "Work");
    await fake.addSendAs("WORK@example.org", "Again");
    const both = (await getJson("/settings/sendAs"))["sendAs"] as Json[];
    expect(both.map((a) => [a["sendAsEmail"], a["displayName"], a["isPrimary"] ?? false])).toEqual([
      [own[0]!["sendAsEmail"], own[0]!["displayName"], true],
      ["work@example.org", "Work", false],
    ]);
    await fake.reset();
    token = (await fake.issueTokens()).access_token;
    expect((await getJson("/settings/sendAs"))["sendAs"]).toHaveLength(1);
  });
});

describe("drafts", () => {
  const raw = (text: string) => Buffer.from(`To: ann@example.net\r\nSubject: Plan\r\n\r\n${text}`).toString("base64url");
  const call = async (method: string, path: string, body?: unknown) => {
    const res = await gmail(fake, token, path, { method, ...(body !== undefined ? { body: JSON.stringify(body) } : {}) });
    return { status: res.status, json: res.status === 204 ? {} : ((await res.json()) as Json) };
  };

  it("creates, updates under a new message id, reads, sends once and is gone", async () => {
    const created = await call("POST", "/drafts", { message: { raw: raw("first") } });
    expect(created.status).toBe(200);
    const id = created.json["id"] as string;
    expect(created.json["message"]["labelIds"]).toEqual(["DRAFT"]);
    const updated = await call("PUT", `/drafts/${id}`, { id, message: { raw: raw("second") } });
    expect(updated.json["id"]).toBe(id);
    expect(updated.json["message"]["id"]).not.toBe(created.json["message"]["id"]);
    expect((await call("GET", `/messages/${created.json["message"]["id"]}`)).status).toBe(404);
    const listed = await call("GET", "/drafts");
    expect(listed.json["drafts"].map((d: Json) => d["id"])).toEqual([id]);
    const read = await call("GET", `/drafts/${id}?format=full`);
    expect(read.json["message"]["snippet"]).toBe("second");

    const sent = await call("POST", "/drafts/send", { id });
    expect(sent.status).toBe(200);
    expect(sent.json["labelIds"]).toContain("SENT");
    expect((await call("GET", "/drafts")).json["drafts"]).toBeUndefined();
    expect((await call("POST", "/drafts/send", { id })).status).toBe(404);
  });

  it("sends the content given with the send and joins the draft's thread", async () => {
    const thread = (await getJson("/threads?maxResults=1&labelIds=INBOX"))["threads"][0]["id"] as string;
    const full = await getJson(`/threads/${thread}?format=full`);
    const last = (full["messages"] as Json[]).at(-1)!;
    const header = (name: string) => (last["payload"]["headers"] as Json[]).find((h) => h["name"].toLowerCase() === name.toLowerCase())?.["value"];
    const reply = (text: string) =>
      Buffer.from(`To: a@example.net\r\nSubject: Re: ${header("Subject")}\r\nIn-Reply-To: ${header("Message-ID")}\r\n\r\n${text}`).toString("base64url");
    const created = await call("POST", "/drafts", { message: { raw: reply("draft"), threadId: thread } });
    expect(created.json["message"]["threadId"]).toBe(thread);
    const sent = await call("POST", "/drafts/send", { id: created.json["id"], message: { raw: reply("final"), threadId: thread } });
    expect(sent.json["threadId"]).toBe(thread);
    expect((await getJson(`/messages/${sent.json["id"]}?format=full`))["snippet"]).toBe("final");
  });

  it("finds a draft, and then its sent message, by the Message-ID it was written with (rfc822msgid:)", async () => {
    const withId = (messageId: string, text: string) =>
      Buffer.from(`To: ann@example.net\r\nSubject: Plan\r\nMessage-ID: ${messageId}\r\n\r\n${text}`).toString("base64url");
    const created = await call("POST", "/drafts", { message: { raw: withId("<plan-7@example.org>", "draft") } });
    await call("POST", "/drafts", { message: { raw: withId("<other@example.org>", "other") } });
    const draftsOf = async (q: string) =>
      ((await call("GET", `/drafts?${new URLSearchParams({ q })}`)).json["drafts"] ?? []).map((d: Json) => d["id"]);
    const sentOf = async (q: string) => ((await getJson(`/messages?${new URLSearchParams({ q })}`))["messages"] ?? []).length;
    expect(await draftsOf("rfc822msgid:plan-7@example.org")).toEqual([created.json["id"]]);
    expect(await draftsOf("rfc822msgid:<plan-7@example.org>")).toEqual([created.json["id"]]);
    expect(await sentOf("in:sent rfc822msgid:plan-7@example.org")).toBe(0);
    await call("POST", "/drafts/send", { id: created.json["id"] });
    expect(await draftsOf("rfc822msgid:plan-7@example.org")).toEqual([]);
    expect(await sentOf("in:sent rfc822msgid:plan-7@example.org")).toBe(1);
    expect(await sentOf("in:sent rfc822msgid:plan-8@example.org")).toBe(0);
  });

  it("deletes, and refuses unknown and malformed ids", async () => {
    const id = (await call("POST", "/drafts", { message: { raw: raw("x") } })).json["id"] as string;
    expect((await call("DELETE", `/drafts/${id}`)).status).toBe(204);
    expect((await call("GET", `/drafts/${id}`)).status).toBe(404);
    expect((await call("GET", "/drafts/..%2Fthreads")).status).toBe(400);
    expect((await call("POST", "/drafts", { message: {} })).status).toBe(400);
  });
});
