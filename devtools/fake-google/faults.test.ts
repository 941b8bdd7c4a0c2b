// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { type FakeGoogle, startFakeGoogle } from "./client";
import { gmail } from "./testing";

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

describe("faults", () => {
  it("fails the next N calls of one endpoint with the given status and body, then recovers", async () => {
    await fake.addFault({ endpoint: "gmail.labels.list", kind: "status", count: 2, status: 503, body: { error: { code: 503, message: "Backend Error" } } });
    const threads = await gmail(fake, token, "/threads");
    expect(threads.status).toBe(200);
    for (let i = 0; i < 2; i++) {
      const res = await gmail(fake, token, "/labels");
      expect(res.status).toBe(503);
      expect(await res.json()).toEqual({ error: { code: 503, message: "Backend Error" } });
    }
    expect((await gmail(fake, token, "/labels")).status).toBe(200);
    expect(await fake.control("GET", "/faults")).toEqual([]);
  });

  it("answers garbage that is not JSON", async () => {
    await fake.addFault({ endpoint: "token", kind: "garbage" });
    const res = await fetch(`${fake.tokenBase}/token`, { method: "POST", body: "grant_type=refresh_token" });
    expect(res.status).toBe(200);
    await expect(res.clone().json()).rejects.toThrow();
  });

  it("drops the connection without an answer", async () => {
    await fake.addFault({ endpoint: "gmail", kind: "drop" });
    await expect(gmail(fake, token, "/threads")).rejects.toThrow();
    const [entry] = await fake.requests({ endpoint: "gmail" });
    expect(entry).toMatchObject({ fault: "drop", status: 0 });
  });

  it("holds the answer back for the given delay", async () => {
    await fake.addFault({ endpoint: "userinfo", kind: "delay", delayMs: 10_000 });
    const url = `${fake.userinfoBase}/oauth2/v3/userinfo`;
    const headers = { Authorization: `Bearer ${token}` };
    await expect(fetch(url, { headers, signal: AbortSignal.timeout(1000) })).rejects.toThrow();
    // The fault is spent: the next call answers at once.
    expect((await fetch(url, { headers, signal: AbortSignal.timeout(10_000) })).status).toBe(200);
  });

  it("refuses after the given delay when a status fault has one", async () => {
    await fake.addFault({ endpoint: "gmail", kind: "status", status: 503, delayMs: 800 });
    const started = Date.now();
    expect((await gmail(fake, token, "/threads")).status).toBe(503);
    expect(Date.now() - started).toBeGreaterThanOrEqual(800);
    const [entry] = await fake.requests({ endpoint: "gmail" });
    expect(entry).toMatchObject({ fault: "status", status: 503 });
  });

  it("fails single parts of a batch through the inner endpoint", async () => {
    const a = await fake.deliver({ from: "a@example.org", subject: "A", text: "a" });
    const b = await fake.deliver({ from: "b@example.org", subject: "B", text: "b" });
    await fake.addFault({ endpoint: "gmail.threads.get", kind: "status", status: 500 });
    const body = [a.threadId, b.threadId]
      .map((id, i) => `--x\r\nContent-Type: application/http\r\nContent-ID: <item${i}>\r\n\r\nGET /gmail/v1/users/me/threads/${id}?format=metadata\r\n`)
      .join("\r\n") + "\r\n--x--";
    const res = await fetch(`${fake.gmailBase}/batch/gmail/v1`, { method: "POST", headers: { Authorization: `Bearer ${token}`, "Content-Type": "multipart/mixed; boundary=x" }, body });
    const text = await res.text();
    expect(text.match(/HTTP\/1\.1 (\d+)/g)).toEqual(["HTTP/1.1 500", "HTTP/1.1 200"]);
  });
});

describe("body faults", () => {
  // Each does the call, then breaks its answer.
  it.each([
    ["cut", "resets the connection halfway through the body"],
    ["stall", "sends half the body and then nothing"],
    ["truncate", "ends a complete answer after half the body"],
  ])("%s %s, after the change was made", async (kind) => {
    const { threadId } = await fake.deliver({ from: "a@example.org", subject: "A", text: "a" });
    await fake.addFault({ endpoint: "gmail.threads.modify", kind });
    const res = await gmail(fake, token, `/threads/${threadId}/modify`, { method: "POST", body: '{"removeLabelIds":["INBOX"]}' });
    expect(res.status).toBe(200);
    const read = res.text();
    if (kind === "truncate") await expect(read.then((text) => JSON.parse(text))).rejects.toThrow(SyntaxError);
    else if (kind === "cut") await expect(read).rejects.toThrow();
    else await expect(Promise.race([read, new Promise((resolve) => setTimeout(() => resolve("still waiting"), 500))])).resolves.toBe("still waiting");
    const thread = (await fake.control("GET", `/threads/${threadId}`)) as { messages: Array<{ labelIds: string[] }> };
    expect(thread.messages[0].labelIds).not.toContain("INBOX");
    const [entry] = await fake.requests({ endpoint: "gmail.threads.modify" });
    expect(entry).toMatchObject({ fault: kind, status: 200 });
  });
});

describe("slow upload", () => {
  it("takes the request's body in at the given rate, then answers as usual", async () => {
    await fake.addFault({ endpoint: "gmail.drafts.create", kind: "slow-upload", bytesPerSecond: 256 * 1024, count: 2 });
    const raw = Buffer.from(`To: a@example.org\r\nSubject: Big\r\n\r\n${"x".repeat(1024 * 1024)}`).toString("base64url");
    const send = (signal: AbortSignal) => gmail(fake, token, "/drafts", { method: "POST", body: JSON.stringify({ message: { raw } }), signal });
    // About 1.3 MB at 256 KB/s is not up after a second, as it would be on loopback.
    await expect(send(AbortSignal.timeout(1000))).rejects.toThrow();
    expect((await send(AbortSignal.timeout(30_000))).status).toBe(200);
    const entries = await fake.requests({ endpoint: "gmail.drafts.create" });
    expect(entries.at(-1)).toMatchObject({ fault: "slow-upload", status: 200 });
    expect(entries.at(-1)!.body.length).toBeGreaterThan(1024 * 1024);
  });
});

describe("request log", () => {
  it("records method, path, query in order, headers and body", async () => {
    await gmail(fake, token, "/threads?maxResults=60&labelIds=INBOX&pageToken=00000000001000007926");
    await gmail(fake, token, "/threads/abc123/modify", { method: "POST", body: '{"removeLabelIds":["INBOX"]}' });
    const [list, modify] = await fake.requests({ endpoint: "gmail" });
    expect(list).toMatchObject({ method: "GET", path: "/gmail/v1/users/me/threads", query: "maxResults=60&labelIds=INBOX&pageToken=00000000001000007926", endpoint: "gmail.threads.list", status: 200 });
    expect(list!.headers["authorization"]).toBe(`Bearer ${token}`);
    expect(list!.headers["content-type"]).toBe("application/json");
    expect(modify).toMatchObject({ method: "POST", endpoint: "gmail.threads.modify", body: '{"removeLabelIds":["INBOX"]}', status: 404 });
    const since = modify!.seq;
    await gmail(fake, token, "/labels");
    expect((await fake.requests({ since })).map((e) => e.endpoint)).toEqual(["gmail.labels.list"]);
  });

  it("slows every answer by the configured latency and reset clears it", async () => {
    await fake.setLatency(10_000);
    await expect(gmail(fake, token, "/labels", { signal: AbortSignal.timeout(1000) })).rejects.toThrow();
    await fake.reset();
    token = (await fake.issueTokens()).access_token;
    expect((await gmail(fake, token, "/labels", { signal: AbortSignal.timeout(10_000) })).status).toBe(200);
  });

  it.each([
    ["every endpoint", "*", "GET", true],
    ["the preflighted endpoint", "gmail.threads.list", "GET", true],
    ["another endpoint", "gmail.labels", "GET", false],
    ["the preflights themselves", "preflight", "GET", true],
    ["another method on the same path", "gmail.threads.list", "DELETE", false],
  ])("slows a CORS preflight when the latency covers %s", async (_, endpoint, method, delayed) => {
    await fake.setLatency(10_000, endpoint);
    const preflight = fetch(`${fake.gmailBase}/gmail/v1/users/me/threads`, {
      method: "OPTIONS",
      headers: { Origin: "tarnwell://localhost", "Access-Control-Request-Method": method, "Access-Control-Request-Headers": "authorization" },
      signal: AbortSignal.timeout(1000),
    });
    if (delayed) await expect(preflight).rejects.toThrow();
    else expect((await preflight).status).toBe(200);
  });
});
