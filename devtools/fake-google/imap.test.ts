// @vitest-environment node
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ImapTestClient } from "../rig/imap-client";
import { type ImapServer, startImap } from "./imap";
import { Mailbox } from "./mailbox";
import { TokenRegistry } from "./tokens";

const EMAIL = "ada@example.com";

let mailbox: Mailbox;
let tokens: TokenRegistry;
let imap: ImapServer;
let clients: ImapTestClient[];

beforeEach(async () => {
  mailbox = new Mailbox({ email: EMAIL, name: "Ada" });
  tokens = new TokenRegistry({ clientId: "c", clientSecret: "s", email: EMAIL, name: "Ada" });
  imap = await startImap(mailbox, tokens, {});
  clients = [];
});

afterEach(async () => {
  for (const c of clients) c.close();
  await imap.close();
});

async function connect(host = "127.0.0.1"): Promise<ImapTestClient> {
  const client = await ImapTestClient.connect({ host, port: imap.port, ca: readFileSync(imap.caFile) });
  clients.push(client);
  return client;
}

async function signedIn(): Promise<ImapTestClient> {
  const client = await connect();
  expect(await client.nextLine()).toMatch(/^\* OK Gimap ready/);
  const { tagged } = await client.authenticate(EMAIL, tokens.issue().access_token);
  expect(tagged).toBe(`OK ${EMAIL} authenticated (Success)`);
  return client;
}

async function idling(): Promise<ImapTestClient> {
  const client = await signedIn();
  expect((await client.command("SELECT INBOX")).tagged).toMatch(/^OK \[READ-WRITE\]/);
  client.send("i1 IDLE");
  expect(await client.nextLine()).toBe("+ idling");
  return client;
}

describe("fake IMAP: TLS and greeting", () => {
  it.each(["127.0.0.1", "localhost"])("the throwaway CA verifies the certificate for %s", async (host) => {
    const client = await connect(host);
    expect(await client.nextLine()).toMatch(/^\* OK Gimap ready for requests from 127\.0\.0\.1 /);
  });

  it("refuses a client that does not trust the CA", async () => {
    await expect(ImapTestClient.connect({ host: "127.0.0.1", port: imap.port, ca: [] as unknown as string })).rejects.toThrow();
  });

  it("lists XOAUTH2 and IDLE before authentication", async () => {
    const client = await connect();
    await client.nextLine();
    const { untagged, tagged } = await client.command("CAPABILITY");
    expect(untagged[0]).toMatch(/^\* CAPABILITY IMAP4rev1 .*\bIDLE\b.*\bAUTH=XOAUTH2\b/);
    expect(tagged).toMatch(/^OK /);
  });
});

describe("fake IMAP: XOAUTH2", () => {
  it("accepts a live token for the account, with and without SASL-IR", async () => {
    await signedIn();
    const client = await connect();
    await client.nextLine();
    const token = tokens.issue().access_token;
    const initial = Buffer.from(`user=${EMAIL}\x01auth=Bearer ${token}\x01\x01`).toString("base64");
    const { untagged, tagged } = await client.command(`AUTHENTICATE XOAUTH2 ${initial}`);
    expect(untagged[0]).toMatch(/^\* CAPABILITY /);
    expect(tagged).toBe(`OK ${EMAIL} authenticated (Success)`);
  });

  const failures: Array<[string, (t: TokenRegistry) => { user: string; token: string }, string]> = [
    ["an unknown token", () => ({ user: EMAIL, token: "ya29.nothing" }), "401"],
    ["a revoked token", (t) => { const token = t.issue().access_token; t.revoke(token); return { user: EMAIL, token }; }, "401"],
    ["an expired token", (t) => { const token = t.issue().access_token; t.expire(token); return { user: EMAIL, token }; }, "401"],
    ["another user's name", (t) => ({ user: "eve@example.com", token: t.issue().access_token }), "401"],
    ["a token without the mail scope", (t) => ({ user: EMAIL, token: t.issue({ scopes: ["openid"] }).access_token }), "400"],
  ];
  it.each(failures)("answers %s as Gmail does", async (_name, make, status) => {
    const client = await connect();
    await client.nextLine();
    const { user, token } = make(tokens);
    const { tagged, challenges } = await client.authenticate(user, token);
    expect(challenges[0]).toBe("");
    expect(JSON.parse(Buffer.from(challenges[1]!, "base64").toString())).toEqual({ status, schemes: "Bearer", scope: "https://mail.google.com/" });
    expect(tagged).toBe("NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)");
    // Still not authenticated.
    expect((await client.command("SELECT INBOX")).tagged).toMatch(/^BAD /);
  });

  it("answers an undecodable response with BAD", async () => {
    const client = await connect();
    await client.nextLine();
    expect((await client.command("AUTHENTICATE XOAUTH2 !!!")).tagged).toMatch(/^BAD Invalid SASL argument/);
  });
});

describe("fake IMAP: SELECT and IDLE", () => {
  it("SELECT INBOX reports the inbox count, UIDNEXT and the first unseen", async () => {
    mailbox.deliver({ from: "a@example.com", subject: "one", text: "1", labelIds: ["INBOX"] });
    mailbox.deliver({ from: "b@example.com", subject: "two", text: "2" });
    mailbox.deliver({ from: "c@example.com", subject: "archived", text: "3", labelIds: ["UNREAD"] });
    const client = await signedIn();
    const { untagged, tagged } = await client.command("SELECT INBOX");
    expect(untagged).toContain("* 2 EXISTS");
    expect(untagged).toContain("* 0 RECENT");
    expect(untagged).toContain("* OK [UNSEEN 2] First unseen.");
    expect(untagged.some((l) => /^\* OK \[UIDNEXT 3\]/.test(l))).toBe(true);
    expect(untagged[0]).toMatch(/^\* FLAGS \(.*\\Seen/);
    expect(tagged).toBe("OK [READ-WRITE] INBOX selected. (Success)");
  });

  it("refuses an unknown mailbox and IDLE without a selected mailbox", async () => {
    const client = await signedIn();
    expect((await client.command('SELECT "Nope"')).tagged).toBe("NO [NONEXISTENT] Unknown Mailbox: Nope (Failure)");
    expect((await client.command("IDLE")).tagged).toMatch(/^BAD /);
  });

  it("reports a delivery to an idling client within a second", async () => {
    const client = await idling();
    mailbox.deliver({ from: "a@example.com", subject: "hello", text: "hi" });
    expect(await client.nextLine(1000)).toBe("* 1 EXISTS");
  });

  it("reports archive as EXPUNGE and read/star as FETCH FLAGS", async () => {
    const first = mailbox.deliver({ from: "a@example.com", subject: "one", text: "1" });
    const second = mailbox.deliver({ from: "b@example.com", subject: "two", text: "2" });
    const client = await idling();
    mailbox.modifyMessages([second.id], ["STARRED"], ["UNREAD"]);
    expect(await client.nextLine()).toBe("* 2 FETCH (FLAGS (\\Seen \\Flagged))");
    mailbox.modifyThread(first.threadId, [], ["INBOX"]);
    expect(await client.nextLine()).toBe("* 1 EXPUNGE");
    client.send("DONE");
    expect(await client.nextLine()).toBe("i1 OK IDLE terminated (Success)");
  });

  it("holds changes made outside IDLE until the next command", async () => {
    const client = await signedIn();
    await client.command("SELECT INBOX");
    mailbox.deliver({ from: "a@example.com", subject: "one", text: "1" });
    client.send("i2 IDLE");
    expect(await client.nextLine()).toBe("+ idling");
    expect(await client.nextLine()).toBe("* 1 EXISTS");
  });

  it("sends Still here while idling when asked", async () => {
    imap.setKeepAlive(50);
    const client = await idling();
    expect(await client.nextLine(2000)).toBe("* OK Still here");
  });

  it("LOGOUT answers BYE and closes", async () => {
    const client = await idling();
    client.send("DONE");
    await client.nextLine();
    const { untagged, tagged } = await client.command("LOGOUT");
    expect(untagged).toEqual(["* BYE LOGOUT Requested"]);
    expect(tagged).toBe("OK 73 good day (Success)");
    await client.closed();
  });

  it("waitForIdling and status follow the clients", async () => {
    const waiting = imap.waitForIdling(2);
    await idling();
    await idling();
    await waiting;
    expect(imap.status()).toMatchObject({ connections: 2, idling: 2, authenticated: 2 });
  });
});

describe("fake IMAP: faults", () => {
  it("bad-greeting: BYE and close, then normal again", async () => {
    imap.addFault({ kind: "bad-greeting" });
    const client = await connect();
    expect(await client.nextLine()).toMatch(/^\* BYE /);
    await client.closed();
    const next = await connect();
    expect(await next.nextLine()).toMatch(/^\* OK Gimap ready/);
  });

  it("refuse-auth: a live token is refused for the next N authentications", async () => {
    imap.addFault({ kind: "refuse-auth", count: 2 });
    for (let i = 0; i < 2; i++) {
      const client = await connect();
      await client.nextLine();
      expect((await client.authenticate(EMAIL, tokens.issue().access_token)).tagged).toBe("NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)");
    }
    await signedIn();
    expect(imap.status().faults).toEqual([]);
  });

  it("cut-while-idling: the connection drops after the IDLE continuation", async () => {
    imap.addFault({ kind: "cut-while-idling", delayMs: 20 });
    const client = await idling();
    await client.closed(5000);
    await expect(client.nextLine(100)).rejects.toThrow(/closed/);
  });

  it("silence: TLS completes but no greeting ever comes", async () => {
    imap.addFault({ kind: "silence" });
    const client = await connect();
    client.send("a1 CAPABILITY");
    await expect(client.nextLine(500)).rejects.toThrow(/no line/);
    expect(client.isClosed).toBe(false);
  });

  it("refuses unknown fault kinds and counts", () => {
    expect(() => imap.addFault({ kind: "nope" as never })).toThrow();
    expect(() => imap.addFault({ kind: "silence", count: 0 })).toThrow();
  });

  it("logs both directions of the wire", async () => {
    const client = await idling();
    client.send("DONE");
    await client.nextLine();
    const lines = imap.log().map((e) => `${e.dir} ${e.line}`);
    expect(lines).toContain("< i1 IDLE");
    expect(lines).toContain("> + idling");
    expect(lines).toContain("< DONE");
  });
});
