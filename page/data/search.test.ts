import { describe, expect, it } from "vitest";
import { json, recordingFetch, type Responder } from "../testing/gmailStub";
import { runSearch, type SearchDeps } from "./search";

// Twenty hits; each thread has two messages, and the row is built from the last.
const hits = Array.from({ length: 20 }, (_, i) => ({ id: `t${i}`, snippet: `s${i}` }));

function lastMessageThread(id: string) {
  const messageOf = (which: string) => ({
    id: `${id}-${which}`,
    internalDate: "5",
    payload: { headers: [{ name: "Subject", value: `subject of ${id}-${which}` }, { name: "From", value: `${id}-${which} <a@b>` }] },
  });
  return { id, messages: [messageOf("first"), messageOf("last")] };
}

const gmail: Responder = (request) => {
  const url = new URL(request.url);
  if (url.pathname.endsWith("/threads")) return json({ threads: hits });
  return json(lastMessageThread(url.pathname.split("/").pop()!));
};

function deps(overrides: Partial<SearchDeps> = {}): SearchDeps {
  return {
    getAccessToken: async () => "token",
    fetch: recordingFetch(gmail),
    gmailBase: "https://gmail.test",
    userinfoBase: "https://userinfo.test",
    ...overrides,
  };
}

describe("runSearch", () => {
  it("keeps the first 15 threads in the service's order, built from each last message", async () => {
    const rows = await runSearch("q", deps());
    expect(rows).toHaveLength(15);
    expect(rows[0]).toEqual({ id: "t0", subject: "subject of t0-last", sender: { name: "t0-last", email: "a@b" }, snippet: "s0", date: new Date(5) });
    expect(rows[14]!.id).toBe("t14");
  });

  it("decodes snippets like list rows, and subjects and senders in encoded words", async () => {
    const answer: Responder = (request) => {
      const url = new URL(request.url);
      if (url.pathname.endsWith("/threads")) return json({ threads: [{ id: "t1", snippet: "I&#39;ll bring &quot;the&quot; cake &amp; tea" }] });
      return json({
        id: "t1",
        messages: [{ id: "m1", payload: { headers: [{ name: "Subject", value: "=?ISO-8859-1?Q?Caf=E9?=" }, { name: "From", value: "=?UTF-8?B?SsO2cmc=?= <j@x>" }] } }],
      });
    };
    const [row] = await runSearch("q", deps({ fetch: recordingFetch(answer) }));
    expect([row.snippet, row.subject, row.sender.name]).toEqual(['I\'ll bring "the" cake & tea', "Café", "Jörg"]);
  });

  it("asks the given base with the token it got", async () => {
    const fetch = recordingFetch(gmail);
    await runSearch("from:ada", deps({ fetch }));
    expect(fetch.requests[0].url).toBe("https://gmail.test/gmail/v1/users/me/threads?q=from%3Aada&maxResults=15");
    expect(fetch.requests.every((request) => request.headers.authorization === "Bearer token")).toBe(true);
  });

  it.each<[string, Partial<SearchDeps>]>([
    ["no token", { getAccessToken: async () => Promise.reject("Not authenticated") }],
    ["a failed search", { fetch: recordingFetch(() => json({}, 500, "Internal Server Error")) }],
    [
      "one failing metadata read",
      {
        fetch: recordingFetch((request) =>
          request.url.includes("/threads/t7") ? json({}, 500, "Internal Server Error") : gmail(request),
        ),
      },
    ],
  ])("fails, rather than giving no rows, on %s", async (_name, overrides) => {
    await expect(runSearch("q", deps(overrides))).rejects.toBeTruthy();
  });

  it.each<[string, Responder]>([
    ["answers 404", () => json({ error: { code: 404, message: "Requested entity was not found." } }, 404, "Not Found")],
    ["has no messages left", (request) => json({ id: new URL(request.url).pathname.split("/").pop() })],
    ["has an empty message list", (request) => json({ id: new URL(request.url).pathname.split("/").pop(), messages: [] })],
  ])("leaves out a result whose thread %s (deleted since it was indexed); the others show", async (_name, gone) => {
    const fetch = recordingFetch((request) => (request.url.includes("/threads/t3?") ? gone(request) : gmail(request)));
    const heard: string[] = [];
    const rows = await runSearch("q", deps({ fetch, onThread: (thread) => heard.push(thread.id) }));
    expect(rows.map((row) => row.id)).toEqual(["t0", "t1", "t2", "t4", "t5", "t6", "t7", "t8", "t9", "t10", "t11", "t12", "t13", "t14"]);
    expect(heard).not.toContain("t3");
  });

  it("gives no rows when nothing matches", async () => {
    expect(await runSearch("q", deps({ fetch: recordingFetch(() => json({})) }))).toEqual([]);
  });
});
