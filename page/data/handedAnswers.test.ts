import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Invoke } from "../bridge/commands";
import { GmailStub } from "../testing/gmailStub";
import { FIRST_LIST_PATH, HANDED_LIFETIME_MS, handedFetch, parseHandedAnswers, takeHandedAnswers, type HandedAnswers } from "./handedAnswers";
import { batchRequestBody } from "./mailClient";
import { createThreadListStore } from "./threadListStore";

const BASE = "https://gmail.test";

function inbox(count: number, subject: string): { id: string; subject: string }[] {
  return Array.from({ length: count }, (_, i) => ({ id: `t${i}`, subject: `${subject} ${i}` }));
}

const metadataPath = (id: string) => `/gmail/v1/users/me/threads/${id}?format=metadata&metadataHeaders=From&metadataHeaders=Subject`;

/** What the host would hand over for this mailbox: the list and its batches of 50, as the service answered them. */
async function answersOf(gmail: GmailStub): Promise<HandedAnswers> {
  const list = await gmail.fetch(BASE + FIRST_LIST_PATH);
  const listBody = await list.text();
  const ids = ((JSON.parse(listBody) as { threads?: { id: string }[] }).threads ?? []).map((t) => t.id);
  const batches: HandedAnswers["batches"] = [];
  for (let i = 0; i < ids.length; i += 50) {
    const group = ids.slice(i, i + 50);
    const answer = await gmail.fetch(BASE + "/batch/gmail/v1", {
      method: "POST",
      headers: { "Content-Type": "multipart/mixed; boundary=host" },
      body: batchRequestBody("host", group),
    });
    batches.push({ paths: group.map(metadataPath), status: answer.status, contentType: answer.headers.get("Content-Type") ?? "", body: await answer.text() });
  }
  gmail.fetch.requests.length = 0;
  return { listPath: FIRST_LIST_PATH, list: { status: list.status, contentType: "application/json", body: listBody }, batches };
}

const invoke = (async (name: string) => (name === "get_access_token" ? "token" : null)) as Invoke;

function storeOver(fetch: ReturnType<typeof handedFetch>) {
  return createThreadListStore({
    invoke,
    listen: async () => () => undefined,
    onSignOut: () => undefined,
    fetch,
    now: () => 1_700_000_000_000,
    gmailBase: BASE,
    userinfoBase: "https://userinfo.test",
    window: new EventTarget(),
    document: Object.assign(new EventTarget(), { visibilityState: "visible" }),
  });
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the Inbox's first page handed over by the host", () => {
  it("answers the first load without the network, once; later loads go to the network", async () => {
    const network = new GmailStub().add(...inbox(55, "Network"));
    const handed = await answersOf(new GmailStub().add(...inbox(55, "Handed")));
    const store = storeOver(handedFetch(Promise.resolve(handed), BASE, network.fetch));
    await settle();
    expect(store.threads.value).toHaveLength(55);
    expect(store.threads.value[54].subject).toBe("Handed 54");
    expect(network.lists).toHaveLength(0);
    expect(network.batches).toHaveLength(0);
    // What the host does not fetch still goes out.
    expect(network.requestsTo("/labels").length).toBeGreaterThan(0);

    await store.quietRefresh();
    expect(network.lists).toHaveLength(1);
    expect(store.threads.value[54].subject).toBe("Network 54");
    store.dispose();
  });

  it("waits for the host's answer when the page asks first", async () => {
    const network = new GmailStub().add(...inbox(3, "Network"));
    const handed = await answersOf(new GmailStub().add(...inbox(3, "Handed")));
    let hand!: (answers: HandedAnswers) => void;
    const store = storeOver(handedFetch(new Promise((resolve) => (hand = resolve)), BASE, network.fetch));
    await settle();
    expect(store.loading.value).toBe(true);
    hand(handed);
    await settle();
    expect(store.threads.value.map((row) => row.subject)).toEqual(["Handed 0", "Handed 1", "Handed 2"]);
    expect(network.lists).toHaveLength(0);
    store.dispose();
  });

  it.each([
    ["no answer from the host", undefined],
    ["an answer for another list", { listPath: "/gmail/v1/users/me/threads?maxResults=60&labelIds=SENT", list: { status: 200, contentType: "application/json", body: "{}" }, batches: [] }],
  ])("asks the network itself given %s", async (_, answers) => {
    const network = new GmailStub().add(...inbox(3, "Network"));
    const store = storeOver(handedFetch(Promise.resolve(answers as HandedAnswers | undefined), BASE, network.fetch));
    await settle();
    expect(store.threads.value.map((row) => row.subject)).toEqual(["Network 0", "Network 1", "Network 2"]);
    expect(network.lists).toHaveLength(1);
    expect(network.batches).toHaveLength(1);
    store.dispose();
  });

  it("reads a handed answer as any other: one the service would not send is an error on screen", async () => {
    const network = new GmailStub().add(...inbox(3, "Network"));
    const handed: HandedAnswers = { listPath: FIRST_LIST_PATH, list: { status: 200, contentType: "application/json", body: "{not json" }, batches: [] };
    const store = storeOver(handedFetch(Promise.resolve(handed), BASE, network.fetch));
    await settle();
    expect(store.threads.value).toHaveLength(0);
    expect(store.error.value).not.toBeNull();
    store.dispose();
  });

  it("answers a batch only for the same paths, and none once its time is up", async () => {
    const network = new GmailStub().add(...inbox(3, "Network"));
    const handed = await answersOf(new GmailStub().add(...inbox(3, "Handed")));
    const fetch = handedFetch(Promise.resolve(handed), BASE, network.fetch);
    const batch = (ids: string[]) =>
      fetch(BASE + "/batch/gmail/v1", { method: "POST", headers: { "Content-Type": "multipart/mixed; boundary=b" }, body: batchRequestBody("b", ids) });
    await fetch(BASE + FIRST_LIST_PATH);
    await batch(["t0", "t1"]);
    expect(network.batches).toHaveLength(1);
    vi.advanceTimersByTime(HANDED_LIFETIME_MS);
    await batch(["t0", "t1", "t2"]);
    expect(network.batches).toHaveLength(2);
    expect(network.lists).toHaveLength(0);
  });
});

describe("takeHandedAnswers", () => {
  it.each([
    ["a refusal", () => Promise.reject("the first page was taken already"), false],
    ["another shape", () => Promise.resolve({ listPath: FIRST_LIST_PATH, list: { status: "200" }, batches: [] }), false],
    ["batches without paths", () => Promise.resolve({ listPath: FIRST_LIST_PATH, list: { status: 200, contentType: "", body: "" }, batches: [{ status: 200, contentType: "", body: "" }] }), false],
    ["the expected shape", () => Promise.resolve({ listPath: FIRST_LIST_PATH, list: { status: 200, contentType: "", body: "" }, batches: [] }), true],
  ])("reads %s", async (_, answer, taken) => {
    const ask = answer as unknown as Invoke;
    expect((await takeHandedAnswers(ask)) !== undefined).toBe(taken);
  });

  it("checks the shape of what it parses", () => {
    expect(parseHandedAnswers(null)).toBeUndefined();
    expect(parseHandedAnswers({ listPath: "relative", list: { status: 200, contentType: "", body: "" }, batches: [] })).toBeUndefined();
  });
});
