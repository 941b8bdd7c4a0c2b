import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import type { GmailThread } from "../../data/gmail";
import type { SendReply } from "../../data/replyFields";
import { formatQuoteDate } from "../../data/quoting";
import type { DraftService } from "../../data/draftSaver";
import { batch, signal } from "@preact/signals";
import type { ReaderActions } from "../mailboxModel";
import { useLayoutEffect, useMemo } from "preact/hooks";
import { ThreadReader, type ThreadReaderProps } from "./ThreadReader";
import { createKeyOwner } from "../commands/keyOwner";
import { bindKeyOwner } from "../keymap";
import { KeyOwnerContext } from "../keyField";
import { ReaderHostContext, type ReaderHost } from "./readerHost";
import { message, thread } from "../../testing/messageBuilders";
import { createSendHold } from "../../data/sendHold";
import { createUndoHistory } from "../triage/undoHistory";
import { createHoldSend } from "../undoSend";
import { createWorkSet, holdQuitWhilePending } from "../quitHold";
import { FakeBridge } from "../../testing/serviceDoubles";
import { createReplyDrafts } from "./replyDrafts";
import { GmailApiError, NetworkError } from "../../data/mailClient";
import type { ReplyMemory } from "./ThreadReader";
import type { GmailMessage } from "../../data/gmail";
import type { ThreadPreviewWish } from "../../data/threadListStore";
import type { ThreadPreview } from "../../data/threadPreview";
import { encodeBase64Url } from "../../data/messages";
import { FIRST_PART_READS, LARGE_BODY_CHARS } from "./largeBody";

// What the reader copied, in order.
const copied: string[] = [];
const host: ReaderHost = { openUrl: async () => {}, writeClipboard: async (text) => void copied.push(text) };

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const threeMessages = thread("t1", [
  message({ id: "m1", snippet: "first", headers: { From: "Ann <ann@x>", Subject: "Old subject" }, text: "one" }),
  message({ id: "m2", snippet: "second", headers: { From: "Bob <bob@x>", Subject: "Re: Old subject" }, text: "two" }),
  message({
    id: "m3",
    snippet: "third",
    headers: { From: "Cat <cat@x>", Subject: "New subject", "Message-ID": "<m3@x>", "Reply-To": "list@x" },
    text: "three",
  }),
]);

type ReaderInputs = Omit<ThreadReaderProps, "replyOpen" | "replyAll" | "onOpenReply" | "onCloseReply">;

// The reader as the mailbox view shows it: the reply flag kept outside, the page's key owner bound.
function ReaderWithKeys(props: ReaderInputs) {
  const reply = useMemo(() => ({ open: signal(false), all: signal(false), actions: { current: null as ReaderActions | null } }), []);
  const openReply = (all: boolean) =>
    batch(() => {
      reply.all.value = all;
      reply.open.value = true;
    });
  const owner = useMemo(
    () =>
      createKeyOwner({
        state: () => (reply.open.peek() ? "reply" : "reader"),
        operations: {
          closeThread: () => props.onClose(),
          archiveFromReader: () => props.onArchive(),
          openReply: () => openReply(false),
          openReplyAll: () => openReply(true),
          forward: () => reply.actions.current?.forward(),
          showImages: () => reply.actions.current?.showImages?.(),
          closeReply: () => (reply.open.value = false),
        },
      }),
    [],
  );
  useLayoutEffect(() => bindKeyOwner(owner), [owner]);
  return (
    <KeyOwnerContext.Provider value={owner}>
      <ThreadReader
        {...props}
        replyOpen={reply.open.value}
        replyAll={reply.all.value}
        onOpenReply={openReply}
        onCloseReply={() => (reply.open.value = false)}
        onActions={(actions) => {
          reply.actions.current = actions;
          props.onActions?.(actions);
        }}
      />
    </KeyOwnerContext.Provider>
  );
}

function setup(props: Partial<ReaderInputs> = {}) {
  const calls = { close: 0, archive: 0, getThread: [] as [string, boolean | undefined][] };
  const all: ReaderInputs = {
    threadId: "t1",
    getCachedThread: () => threeMessages,
    getThread: async (id, force) => {
      calls.getThread.push([id, force]);
      return threeMessages;
    },
    onClose: () => calls.close++,
    onArchive: () => calls.archive++,
    sendReply: async () => {},
    ...props,
  };
  const view = render(
    <ReaderHostContext.Provider value={host}>
      <ReaderWithKeys {...all} />
    </ReaderHostContext.Provider>,
  );
  return { view, calls };
}

const key = (k: string, target: EventTarget = window, init: KeyboardEventInit = {}) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }));
  });

const shownTexts = (container: Element) =>
  Array.from(container.querySelectorAll(".message-text")).map((el) => el.textContent);

afterEach(cleanup);

describe("ThreadReader loading", () => {
  it("Shift+N's update fetches the thread anew and keeps it on screen until the new copy replaces it", async () => {
    let actions: ReaderActions | null = null;
    const fresh = deferred<GmailThread>();
    const { calls } = setup({ getThread: (id, force) => (calls.getThread.push([id, force]), fresh.promise), onActions: (given) => (actions = given) });
    act(() => actions!.update!());
    expect(calls.getThread).toEqual([["t1", true]]);
    expect(screen.queryByText("Loading...")).toBeNull();
    expect(screen.getByText("New subject")).toBeTruthy();
    const fourth = message({ id: "m4", snippet: "fourth", headers: { From: "Dan <dan@x>", Subject: "Newest subject" }, text: "four" });
    await act(async () => fresh.resolve({ ...threeMessages, messages: [...threeMessages.messages!, fourth] }));
    expect(screen.getByText("Newest subject")).toBeTruthy();
  });

  it("shows a cached thread at once, without a request", () => {
    const { calls } = setup();
    expect(screen.queryByText("Loading...")).toBeNull();
    expect(screen.getByText("New subject")).toBeTruthy();
    expect(calls.getThread).toEqual([]);
  });

  it("shows Loading... until an uncached thread arrives", async () => {
    const answer = deferred<GmailThread>();
    const asked: [string, boolean | undefined][] = [];
    const { view } = setup({
      getCachedThread: () => undefined,
      getThread: (id, force) => {
        asked.push([id, force]);
        return answer.promise;
      },
    });
    expect(view.container.textContent).toBe("Loading...");
    expect(asked).toEqual([["t1", undefined]]);
    await act(async () => answer.resolve(threeMessages));
    expect(screen.getByText("New subject")).toBeTruthy();
  });

  it("shows a failed fetch with Retry while the keys still work", async () => {
    let answers = [Promise.reject(new Error("Gmail API error: 503 Service Unavailable")), Promise.resolve(threeMessages)];
    const asked: (boolean | undefined)[] = [];
    const { calls } = setup({
      getCachedThread: () => undefined,
      getThread: (_id, force) => {
        asked.push(force);
        const [next, ...rest] = answers;
        answers = rest;
        return next;
      },
    });
    await act(async () => {});
    expect(screen.getByRole("alert").textContent).toContain("Couldn't load this thread — Gmail API error: 503 Service Unavailable");
    await key("Escape");
    await key("ArrowLeft");
    await key("e");
    expect(calls).toMatchObject({ close: 2, archive: 1 });
    await act(async () => void fireEvent.click(screen.getByText("Retry")));
    expect(screen.getByText("New subject")).toBeTruthy();
    expect(asked).toEqual([undefined, true]);
  });

  it("shows a stale cached copy only until the fresh thread arrives", async () => {
    const fresh = deferred<GmailThread>();
    const stale = thread("t1", threeMessages.messages!.slice(0, 2));
    const asked: (boolean | undefined)[] = [];
    setup({
      getCachedThread: () => stale,
      isStale: (cached) => cached === stale,
      getThread: (_id, force) => {
        asked.push(force);
        return fresh.promise;
      },
    });
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Re: Old subject");
    expect(asked).toEqual([undefined]);
    await act(async () => fresh.resolve(threeMessages));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("New subject");
  });
});

describe("ThreadReader preview of a large message", () => {
  const paragraph = "<p>Harbour figures for the month.</p>\n";
  const bigHtml = paragraph.repeat(Math.ceil(LARGE_BODY_CHARS / paragraph.length) + 10) + '<p id="end">The very end</p>';
  const headers = [
    { name: "From", value: "Harbour Committee <committee@harbour.example>" },
    { name: "Subject", value: "The large harbour digest" },
  ];
  const big: GmailMessage = {
    id: "m1",
    threadId: "t1",
    labelIds: ["INBOX"],
    snippet: "Harbour figures",
    internalDate: "1700000000000",
    payload: { partId: "", mimeType: "text/html", filename: "", headers, body: { size: bigHtml.length, data: encodeBase64Url(bigHtml) } },
  };
  const preview: ThreadPreview = {
    thread: { id: "t1", messages: [{ ...big, payload: { ...big.payload, body: { size: bigHtml.length } } }] },
    starts: new Map([["m1", new Map([["", bigHtml.slice(0, FIRST_PART_READS)]])]]),
  };

  // The store's side: the preview is shown at once, and the whole thread is given when the test resolves it.
  function setupPreview(props: Partial<ReaderInputs> = {}) {
    const whole = deferred<GmailThread>();
    const wishes: (ThreadPreviewWish | undefined)[] = [];
    const rest: Array<boolean | undefined> = [];
    const view = setup({
      getCachedThread: () => undefined,
      getThread: (_id, _force, wish) => {
        wishes.push(wish);
        wish?.show(preview);
        const at = rest.push(undefined) - 1;
        void wish?.rest.then((wanted) => (rest[at] = wanted));
        return whole.promise;
      },
      ...props,
    });
    const frame = () => view.view.container.querySelector("iframe");
    return { ...view, whole, wishes, rest, frame };
  }

  it("shows the first screen before the whole answer, and the same frame after it", async () => {
    const { whole, wishes, frame } = setupPreview();
    await act(async () => {});
    expect(wishes[0]).toMatchObject({ exactChars: FIRST_PART_READS, longerThan: LARGE_BODY_CHARS });
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("The large harbour digest");
    expect(screen.getByText("Harbour Committee")).toBeTruthy();
    expect(screen.getByText(/This message is large —/)).toBeTruthy();
    const early = frame()!;
    const document = early.srcdoc;
    expect(document).toContain("Harbour figures");
    expect(document).not.toContain("The very end");
    await act(async () => whole.resolve(thread("t1", [big])));
    expect(frame()).toBe(early);
    expect(frame()!.srcdoc).toBe(document);
    expect(screen.getByText(/This message is large —/)).toBeTruthy();
  });

  it.each([
    ["Show all", () => fireEvent.click(screen.getByRole("button", { name: "Show all" }))],
    ["Copy raw", () => fireEvent.click(screen.getByText("Copy raw"))],
    ["the reply box", () => key("r")],
    ["reply all", () => key("a")],
    ["forward", () => key("f")],
  ])("asks for the rest of the thread only when %s needs it", async (_, act_) => {
    const { rest } = setupPreview({ onForward: () => {} });
    await act(async () => {});
    // Keys that need no more than the first screen leave the rest unread.
    await key("j");
    await act(async () => {});
    expect(rest).toEqual([undefined]);
    await act(async () => void (await act_()));
    await vi.waitFor(() => expect(rest).toEqual([true]));
  });

  it("tells the store the rest is not wanted when the reader closes on the preview", async () => {
    const { rest, view } = setupPreview();
    await act(async () => {});
    view.unmount();
    await vi.waitFor(() => expect(rest).toEqual([false]));
  });

  it("forwards the whole message asked for during the preview once it is in", async () => {
    const forwarded: GmailMessage[] = [];
    const { whole } = setupPreview({ onForward: (m) => forwarded.push(m) });
    await act(async () => {});
    await key("f");
    expect(forwarded).toEqual([]);
    await act(async () => whole.resolve(thread("t1", [big])));
    expect(forwarded.map((m) => m.payload?.body?.data)).toEqual([big.payload!.body!.data]);
  });

  // The keys typed after f wait for the form while it waits: the reader says when that wait starts and ends.
  it.each([
    ["the whole thread comes in: its form opens", "whole", 1],
    ["the read of the rest fails", "failed", 0],
    ["the reader closes", "closed", 0],
    ["the forward is given up", "given up", 0],
  ])("tells when a forward waits for the rest, and when it no longer does: %s", async (_, end, forwards) => {
    const forwarded: GmailMessage[] = [];
    const awaited: string[] = [];
    let giveUp: (() => void) | null = null;
    const { whole, view } = setupPreview({
      onForward: (m) => forwarded.push(m),
      onForwardAwaited: (given) => {
        awaited.push(given === null ? "over" : "waiting");
        giveUp = given;
      },
    });
    await act(async () => {});
    await key("f");
    expect(awaited).toEqual(["waiting"]);
    if (end === "whole") await act(async () => whole.resolve(thread("t1", [big])));
    if (end === "failed") await act(async () => whole.reject(new NetworkError("offline")));
    if (end === "closed") view.unmount();
    if (end === "given up") {
      giveUp!();
      await act(async () => whole.resolve(thread("t1", [big])));
    }
    expect(awaited).toEqual(end === "given up" ? ["waiting"] : ["waiting", "over"]);
    expect(forwarded).toHaveLength(forwards);
  });

  it("tells the store when the first screen is drawn, then shows the part tree it brings with the same frame and Show all", async () => {
    const { wishes, frame } = setupPreview();
    await act(async () => {});
    let drawn = false;
    void wishes[0]!.drawn.then(() => (drawn = true));
    await act(async () => {});
    expect(drawn).toBe(false);
    const early = frame()!;
    await act(async () => void fireEvent.load(early));
    expect(drawn).toBe(true);
    // The answer read to its end: the same body, and a file after it.
    const { body } = preview.thread.messages![0]!.payload!;
    const tree = {
      ...preview.thread.messages![0]!,
      payload: {
        partId: "",
        mimeType: "multipart/mixed",
        filename: "",
        headers,
        body: { size: 0 },
        parts: [
          { partId: "0", mimeType: "text/html", filename: "", headers: [], body },
          { partId: "1", mimeType: "application/pdf", filename: "minutes.pdf", headers: [], body: { attachmentId: "att-1", size: 5_000 } },
        ],
      },
    };
    const start = preview.starts.get("m1")!.get("")!;
    await act(async () => wishes[0]!.show({ thread: { id: "t1", messages: [tree] }, starts: new Map([["m1", new Map([["0", start]])]]) }));
    expect(screen.getByText("minutes.pdf")).toBeTruthy();
    expect(frame()!.srcdoc).toBe(early.srcdoc);
    expect(screen.getByRole("button", { name: "Show all" })).toBeTruthy();
  });

  it("keeps Show all for the whole answer", async () => {
    const { whole, frame } = setupPreview();
    await act(async () => {});
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Show all" })));
    expect(screen.getByText(/This message is large —/)).toBeTruthy();
    expect(frame()!.srcdoc).not.toContain("The very end");
    await act(async () => whole.resolve(thread("t1", [big])));
    expect(screen.queryByText(/This message is large/)).toBeNull();
    expect(frame()!.srcdoc).toContain("The very end");
  });

  it("opens the reply box asked for during the preview once the whole answer is in", async () => {
    const { whole, view } = setupPreview();
    await act(async () => {});
    await key("r");
    expect(view.container.querySelector("textarea.reply-text")).toBeNull();
    const small = message({ id: "m1", headers: { From: "Harbour Committee <committee@harbour.example>", Subject: "The large harbour digest" }, text: "short now" });
    await act(async () => whole.resolve(thread("t1", [small])));
    expect(view.container.querySelector("textarea.reply-text")).toBeTruthy();
  });

  it("shows the whole answer as it is when it differs (a message arrived since the listing)", async () => {
    const { whole } = setupPreview();
    await act(async () => {});
    const reply = message({ id: "m2", headers: { From: "Bob <bob@x>", Subject: "Re: The large harbour digest" }, text: "a newer reply" });
    await act(async () => whole.resolve(thread("t1", [big, reply])));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Re: The large harbour digest");
    expect(screen.getByText("a newer reply")).toBeTruthy();
  });
  // The store's side when the whole thread is read after the preview: each read has its own answer, held by the test.
  function setupHeldReads(props: Partial<ReaderInputs> = {}) {
    const reads: { force: boolean | undefined; wish: ThreadPreviewWish | undefined; answer: Deferred<GmailThread> }[] = [];
    const rest: boolean[] = [];
    const forwarded: GmailMessage[] = [];
    const view = setup({
      getCachedThread: () => undefined,
      getThread: (_id, force, wish) => {
        const answer = deferred<GmailThread>();
        reads.push({ force, wish, answer });
        wish?.show(preview);
        void wish?.rest.then((wanted) => rest.push(wanted));
        return answer.promise;
      },
      onForward: (m) => forwarded.push(m),
      ...props,
    });
    copied.length = 0;
    const foot = () => view.view.container.querySelector(".reader-rest");
    return { ...view, reads, rest, forwarded, foot };
  }

  const showAll = () => fireEvent.click(screen.getByRole("button", { name: "Show all" }));
  const copyRaw = () => fireEvent.click(screen.getByTitle("Copy raw email content"));
  const wholeBody = () => big.payload!.body!.data;

  // A whole answer short enough to quote, for the reply box.
  const shortWhole = message({ id: "m1", headers: { From: "Harbour Committee <committee@harbour.example>", Subject: "The large harbour digest" }, text: "short now" });

  // Each action, how it is asked for, the whole answer, and what shows once it is in.
  const actions: [string, () => unknown, GmailMessage, (reader: ReturnType<typeof setupHeldReads>) => void][] = [
    ["Show all", showAll, big, ({ view }) => expect(view.container.querySelector("iframe")!.srcdoc).toContain("The very end")],
    ["Copy raw", copyRaw, big, () => expect(copied).toEqual([bigHtml])],
    ["a reply", () => key("r"), shortWhole, ({ view }) => expect(view.container.querySelector("textarea.reply-text")).toBeTruthy()],
    ["forward", () => key("f"), big, ({ forwarded }) => expect(forwarded.map((m) => m.payload?.body?.data)).toEqual([wholeBody()])],
  ];

  it.each(actions)("shows Loading... while %s waits for the whole thread, which is read once however often it is asked", async (_, ask, whole, done) => {
    const reader = setupHeldReads();
    await act(async () => {});
    expect(reader.foot()).toBeNull();
    await act(async () => void (await ask()));
    expect(reader.foot()?.textContent).toBe("Loading...");
    expect(screen.getByRole("status").textContent).toBe("Loading...");
    // The first screen stays, and asking again, or by another action, waits for the same read.
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("The large harbour digest");
    expect(screen.queryByRole("button", { name: "Show all" })).toBeNull();
    await key("f");
    await key("f");
    await act(async () => {});
    expect(reader.rest).toEqual([true]);
    expect(reader.reads).toHaveLength(1);
    await act(async () => reader.reads[0]!.answer.resolve(thread("t1", [whole])));
    expect(reader.foot()).toBeNull();
    done(reader);
  });

  it("shows where the wait is: Show all's place and Copy raw read Loading... until the whole thread is in", async () => {
    const reader = setupHeldReads();
    await act(async () => {});
    await act(async () => void copyRaw());
    expect(screen.getByTitle("Copy raw email content").textContent).toBe("Loading...");
    expect(screen.getByText(/This message is large —/).textContent).toBe("This message is large — Loading...");
    expect(screen.queryByRole("button", { name: "Show all" })).toBeNull();
    await act(async () => reader.reads[0]!.answer.resolve(thread("t1", [big])));
    await act(async () => {});
    expect(screen.getByTitle("Copy raw email content").textContent).toBe("Copied");
  });

  it.each(actions)("shows a failed read for %s with the first screen kept, and Retry completes it", async (_, ask, whole, done) => {
    const reader = setupHeldReads();
    await act(async () => {});
    await act(async () => void (await ask()));
    await act(async () => reader.reads[0]!.answer.reject(new Error("Gmail API error: 503 Service Unavailable")));
    expect(screen.getByRole("alert").textContent).toBe("Couldn't load this thread — Gmail API error: 503 Service UnavailableRetry");
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("The large harbour digest");
    expect(reader.view.container.querySelector("iframe")!.srcdoc).toContain("Harbour figures");
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Retry" })));
    expect(reader.reads.map((read) => [read.force, read.wish])).toEqual([
      [undefined, reader.reads[0]!.wish],
      [true, undefined],
    ]);
    expect(reader.foot()?.textContent).toBe("Loading...");
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => reader.reads[1]!.answer.resolve(thread("t1", [whole])));
    expect(reader.foot()).toBeNull();
    done(reader);
  });

  it("tries a failed read again when Show all is pressed after it, once", async () => {
    const reader = setupHeldReads();
    await act(async () => {});
    await act(async () => void showAll());
    await act(async () => reader.reads[0]!.answer.reject(new Error("Network error")));
    expect(screen.getByRole("alert").textContent).toContain("Couldn't load this thread — Network error");
    await act(async () => void showAll());
    expect(screen.queryByRole("button", { name: "Show all" })).toBeNull();
    await key("f");
    expect(reader.reads).toHaveLength(2);
    await act(async () => reader.reads[1]!.answer.resolve(thread("t1", [big])));
    expect(reader.view.container.querySelector("iframe")!.srcdoc).toContain("The very end");
    expect(reader.forwarded).toHaveLength(1);
  });

  it("leaves with Escape while the whole thread is read, and its late answer changes nothing", async () => {
    const reader = setupHeldReads();
    await act(async () => {});
    await key("r");
    expect(reader.foot()?.textContent).toBe("Loading...");
    await key("Escape");
    expect(reader.calls.close).toBe(0);
    await key("Escape");
    expect(reader.calls.close).toBe(1);
    reader.view.unmount();
    await act(async () => reader.reads[0]!.answer.reject(new Error("Network error")));
    expect(reader.reads).toHaveLength(1);
  });
});

describe("ThreadReader header and order", () => {
  it("takes the subject from the last message", () => {
    setup();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("New subject");
  });

  it("shows (no subject) when the last message has none", () => {
    const t = thread("t1", [message({ id: "a", headers: { Subject: "Has one" } }), message({ id: "b", headers: {} })]);
    setup({ getCachedThread: () => t });
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("(no subject)");
  });

  it.each([
    ["newest", ["three", "two", "one"]],
    [undefined, ["three", "two", "one"]],
    ["oldest", ["one", "two", "three"]],
  ])("order %s", (order, expected) => {
    const { view } = setup({ messageOrder: order });
    expect(shownTexts(view.container)).toEqual(expected);
  });

  it("drops a message repeating an earlier snippet", () => {
    const t = thread("t1", [
      message({ id: "a", snippet: "same", text: "one" }),
      message({ id: "b", snippet: "same", text: "two" }),
      message({ id: "c", snippet: "other", text: "three" }),
    ]);
    const { view } = setup({ getCachedThread: () => t, messageOrder: "oldest" });
    expect(shownTexts(view.container)).toEqual(["one", "three"]);
  });

  it("Back and Archive buttons call their operations", () => {
    const { calls } = setup();
    fireEvent.click(screen.getByText("← Back"));
    fireEvent.click(screen.getByText(/Archive/));
    expect(calls).toMatchObject({ close: 1, archive: 1 });
  });
});

describe("ThreadReader keys and reply box", () => {
  it("maps Escape, ArrowLeft, e and r while the box is closed", async () => {
    const { calls } = setup();
    await key("Escape");
    await key("ArrowLeft");
    await key("e");
    expect(calls).toMatchObject({ close: 2, archive: 1 });
    await key("r");
    expect(screen.getByPlaceholderText("Write your reply...")).toBeTruthy();
  });

  it("with the box open only Escape is bound, and it closes the box", async () => {
    const { calls } = setup();
    await key("r");
    await key("e");
    await key("ArrowLeft");
    expect(calls).toMatchObject({ close: 0, archive: 0 });
    await key("Escape");
    expect(screen.queryByPlaceholderText("Write your reply...")).toBeNull();
    expect(calls.close).toBe(0);
  });

  it("opens from the Reply button, focuses the text and scrolls to the bottom", async () => {
    const { view } = setup();
    const area = view.container.querySelector(".reader-messages") as HTMLElement;
    Object.defineProperty(area, "scrollHeight", { configurable: true, value: 5000 });
    await act(() => void fireEvent.click(screen.getByRole("button", { name: "Reply" })));
    const text = screen.getByPlaceholderText("Write your reply...");
    expect(document.activeElement).toBe(text);
    expect(area.scrollTop).toBe(5000);
    expect(screen.getByText("Replying to Cat (cat@x)")).toBeTruthy();
  });

  it("Escape in the text closes the box without reaching the reader's keys", async () => {
    const { calls } = setup();
    await key("r");
    const text = screen.getByPlaceholderText("Write your reply...");
    await key("Escape", text);
    expect(screen.queryByPlaceholderText("Write your reply...")).toBeNull();
    expect(calls.close).toBe(0);
  });

  it("keeps the reply text across Cancel", async () => {
    setup();
    await key("r");
    await act(() => void fireEvent.input(screen.getByPlaceholderText("Write your reply..."), { target: { value: "draft" } }));
    await act(() => void fireEvent.click(screen.getByText("Cancel")));
    await key("r");
    expect((screen.getByPlaceholderText("Write your reply...") as HTMLTextAreaElement).value).toBe("draft");
  });

  it("r, a reply and Ctrl+Enter typed while the thread is still loading send the whole reply once it shows", async () => {
    const sent: unknown[][] = [];
    const answer = deferred<GmailThread>();
    setup({ getCachedThread: () => undefined, getThread: () => answer.promise, sendReply: async (...args) => void sent.push(args) });
    for (const k of ["r", "O", "k", "!"]) await key(k);
    await key("Enter", window, { ctrlKey: true });
    expect(sent).toEqual([]);
    await act(async () => answer.resolve(threeMessages));
    for (let turn = 0; turn < 5; turn++) await act(async () => {});
    expect(sent).toEqual([
      ["t1", { to: "list@x", subject: "Re: New subject", inReplyTo: "<m3@x>", references: "<m3@x>" }, expect.stringMatching(/^Ok!\n/)],
    ]);
  });

  it("sends with Ctrl+Enter, then empties the text and reloads the thread bypassing the cache", async () => {
    const sent: unknown[][] = [];
    const reloaded = deferred<GmailThread>();
    const { calls } = setup({
      sendReply: async (...args) => void sent.push(args),
      getThread: (id, force) => {
        calls.getThread.push([id, force]);
        return reloaded.promise;
      },
    });
    await key("r");
    const text = screen.getByPlaceholderText("Write your reply...");
    await act(() => void fireEvent.input(text, { target: { value: "  thanks\nsee you  " } }));
    await key("Enter", text, { ctrlKey: true });
    await act(async () => {});
    expect(sent).toEqual([
      [
        "t1",
        { to: "list@x", subject: "Re: New subject", inReplyTo: "<m3@x>", references: "<m3@x>" },
        `  thanks\nsee you\n\nOn ${formatQuoteDate(new Date(1_700_000_000_000))}, Cat <cat@x> wrote:\n> three`,
      ],
    ]);
    expect(calls.getThread).toEqual([["t1", true]]);
    expect(screen.getByText("Loading...")).toBeTruthy();
    const withReply = thread("t1", [...threeMessages.messages!, message({ id: "m4", snippet: "mine", text: "thanks" })]);
    await act(async () => reloaded.resolve(withReply));
    expect(screen.getByText("thanks")).toBeTruthy();
    await key("r");
    expect((screen.getByPlaceholderText("Write your reply...") as HTMLTextAreaElement).value).toBe("");
  });

  it("answers the service's last message whatever the order shown", async () => {
    const sent: Parameters<SendReply>[] = [];
    setup({ messageOrder: "oldest", sendReply: async (...args) => void sent.push(args) });
    await key("r");
    const text = screen.getByPlaceholderText("Write your reply...");
    await act(() => void fireEvent.input(text, { target: { value: "x" } }));
    await act(async () => void fireEvent.click(screen.getByText("Send")));
    expect([sent[0][1].to, sent[0][1].subject]).toEqual(["list@x", "Re: New subject"]);
  });

  it("refuses a blank reply and a second send while one is under way", async () => {
    const pending = deferred<void>();
    let sends = 0;
    setup({
      sendReply: () => {
        sends++;
        return pending.promise;
      },
    });
    await key("r");
    const text = screen.getByPlaceholderText("Write your reply...");
    await act(() => void fireEvent.input(text, { target: { value: "   " } }));
    await key("Enter", text, { metaKey: true });
    expect(sends).toBe(0);
    expect((screen.getByText("Send") as HTMLButtonElement).disabled).toBe(true);
    await act(() => void fireEvent.input(text, { target: { value: "hello" } }));
    await key("Enter", text, { metaKey: true });
    await key("Enter", text, { metaKey: true });
    expect(sends).toBe(1);
    expect(screen.getByText("Sending...")).toBeTruthy();
    await act(async () => pending.resolve());
  });

  it("keeps the box open with its text and the service's message after a failed send", async () => {
    setup({ sendReply: () => Promise.reject(new Error("Gmail API error: 500 Internal Server Error: Backend Error")) });
    await key("r");
    const text = screen.getByPlaceholderText("Write your reply...");
    await act(() => void fireEvent.input(text, { target: { value: "hello" } }));
    await key("Enter", text, { ctrlKey: true });
    await act(async () => {});
    expect((screen.getByPlaceholderText("Write your reply...") as HTMLTextAreaElement).value).toBe("hello");
    expect((screen.getByText("Send") as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByRole("alert").textContent).toBe("Gmail API error: 500 Internal Server Error: Backend Error");
  });

  it("answers the last message not from the user, to all with `a`, quote collapsed until shown", async () => {
    const sent: Parameters<SendReply>[] = [];
    const withMine = thread("t1", [
      ...threeMessages.messages!.slice(0, 2),
      message({
        id: "m3",
        snippet: "third",
        headers: { From: "Cat <cat@x>", To: "Me <me@x>, dan@x", Cc: "ALIAS@x, eve@x", Subject: "Plan", "Message-ID": "<m3@x>" },
        text: "three",
      }),
      message({ id: "m4", snippet: "mine", headers: { From: "Me <me@x>", To: "cat@x", Subject: "Re: Plan" }, text: "mine" }),
    ]);
    setup({ getCachedThread: () => withMine, ownAddresses: ["me@x", "alias@x"], sendReply: async (...args) => void sent.push(args) });
    await key("r");
    expect(screen.getByText("Replying to Cat (cat@x)")).toBeTruthy();
    const toggle = screen.getByRole("button", { name: "Show quoted text" });
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByText(/> three/)).toBeNull();
    await act(() => void fireEvent.click(toggle));
    expect(screen.getByText(/> three/)).toBeTruthy();
    await key("Escape", screen.getByPlaceholderText("Write your reply..."));
    await key("a");
    expect(document.querySelector(".reply-to-line")?.textContent).toBe("Replying to all: Cat <cat@x>, dan@x, eve@x");
    const text = screen.getByPlaceholderText("Write your reply...");
    await act(() => void fireEvent.input(text, { target: { value: "ok" } }));
    await key("Enter", text, { ctrlKey: true });
    await act(async () => {});
    expect(sent[0][1]).toEqual({ to: "Cat <cat@x>, dan@x", cc: "eve@x", subject: "Re: Plan", inReplyTo: "<m3@x>", references: "<m3@x>" });
  });

  it("forwards the message answered with `f`", async () => {
    const forwarded: string[] = [];
    setup({ onForward: (message) => void forwarded.push(message.id) });
    await key("f");
    await act(() => void fireEvent.click(screen.getByRole("button", { name: "Forward" })));
    expect(forwarded).toEqual(["m3", "m3"]);
  });

  describe("remote images", () => {
    const html = '<p>Hi</p><img src="https://cdn.example/a.png" width="600">';
    const mixed = thread("t1", [
      message({ id: "a", snippet: "a", headers: { From: "News <News@Example.org>" }, html }),
      { ...message({ id: "b", snippet: "b", headers: { From: "Spammer <s@spam.example>" }, html }), labelIds: ["SPAM"] },
      message({ id: "c", snippet: "c", headers: { From: "Shop <shop@example.com>" }, html }),
    ]);
    const policies = (container: Element) =>
      [...container.querySelectorAll("iframe")].map((frame) =>
        (frame.getAttribute("srcdoc") ?? "").includes("img-src * data: blob:") ? "allowed" : "blocked",
      );

    it.each<[string, Partial<ThreadReaderProps>, string[]]>([
      ["ask", {}, ["blocked", "blocked", "blocked"]],
      ["an allowed sender, by address in any case", { allowedSenders: ["news@example.org"] }, ["allowed", "blocked", "blocked"]],
      ["always", { remoteImages: "always" }, ["allowed", "blocked", "allowed"]],
      ["always, with Spam's sender allowed too", { remoteImages: "always", allowedSenders: ["s@spam.example"] }, ["allowed", "blocked", "allowed"]],
    ])("with %s, Spam never loads", (_name, props, expected) => {
      const { view } = setup({ getCachedThread: () => mixed, messageOrder: "oldest", ...props });
      expect(policies(view.container)).toEqual(expected);
    });

    it("the show key lets every message outside Spam load; the button only its own", async () => {
      const { view } = setup({ getCachedThread: () => mixed, messageOrder: "oldest" });
      const buttons = view.getAllByText("Show images");
      await act(() => {
        fireEvent.click(buttons[1]);
      });
      expect(policies(view.container)).toEqual(["blocked", "blocked", "allowed"]);
      await key("i");
      expect(policies(view.container)).toEqual(["allowed", "blocked", "allowed"]);
    });

    it("'Always show' hands the sender's address to the settings", () => {
      const onAllowSender = vi.fn();
      const { view } = setup({ getCachedThread: () => mixed, messageOrder: "oldest", onAllowSender });
      fireEvent.click(view.getByText("Always show from shop@example.com"));
      expect(onAllowSender.mock.calls).toEqual([["shop@example.com"]]);
    });

    it("draws the link status line at its foot while a frame reports a link under the pointer", async () => {
      const { view } = setup({ getCachedThread: () => mixed, messageOrder: "oldest" });
      const frame = view.container.querySelector("iframe")!;
      const post = (data: unknown) =>
        act(() => {
          window.dispatchEvent(new MessageEvent("message", { data, source: frame.contentWindow }));
        });
      await post({ type: "link-hover", url: "https://example.com/deal" });
      expect(view.container.querySelector(".reader-status")?.textContent).toBe("https://example.com/deal");
      await post({ type: "link-hover", url: null });
      expect(view.container.querySelector(".reader-status")).toBeNull();
    });
  });

  describe("reply drafts", () => {
    const recorder = () => {
      const calls: string[] = [];
      const drafts: DraftService = {
        create: async (m, threadId) => {
          calls.push(`create ${threadId} ${m.text.split("\n")[0]}`);
          return { id: "r1", messageId: "dm", threadId: threadId ?? "" };
        },
        update: async (id, m) => {
          calls.push(`update ${id} ${m.text.split("\n")[0]}`);
          return { id, messageId: "dm", threadId: "" };
        },
        send: async (id, m) => void calls.push(`send ${id} ${m.text.split("\n")[0]}`),
        remove: async (id) => void calls.push(`remove ${id}`),
        findSent: async () => false,
        findSaved: async () => undefined,
      };
      return { calls, drafts };
    };

    it("saves the reply in the thread 2 s after the last key, on close at once, and sends through the draft", async () => {
      vi.useFakeTimers();
      try {
        const { calls, drafts } = recorder();
        setup({ drafts });
        await key("r");
        const text = screen.getByPlaceholderText("Write your reply...");
        await act(() => void fireEvent.input(text, { target: { value: "On my way" } }));
        await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
        expect(calls).toEqual(["create t1 On my way"]);
        await act(() => void fireEvent.input(text, { target: { value: "On my way now" } }));
        await key("Escape", text);
        await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
        expect(calls).toEqual(["create t1 On my way", "update r1 On my way now"]);
        await key("r");
        await key("Enter", screen.getByPlaceholderText("Write your reply..."), { ctrlKey: true });
        await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
        expect(calls.at(-1)).toBe("send r1 On my way now");
      } finally {
        vi.useRealTimers();
      }
    });

    it("gives back the text of the thread's draft, without its quote, and leaves the draft out of the messages", async () => {
      const { calls, drafts } = recorder();
      const draft = message({ id: "d1", snippet: "draft", headers: { From: "me@x", To: "list@x", Subject: "Re: New subject" }, text: "" });
      const quote = `On ${formatQuoteDate(new Date(1_700_000_000_000))}, Cat <cat@x> wrote:\n> three`;
      draft.payload!.parts![0]!.body!.data = btoa(`Half a thought\n\n${quote}`);
      draft.labelIds = ["DRAFT"];
      const withDraft = thread("t1", [...threeMessages.messages!, draft]);
      setup({ getCachedThread: () => withDraft, drafts, findDraft: async (id) => (id === "d1" ? "r7" : undefined) });
      await act(async () => {});
      expect(screen.queryByText("draft")).toBeNull();
      await key("r");
      const text = screen.getByPlaceholderText("Write your reply...") as HTMLTextAreaElement;
      expect(text.value).toBe("Half a thought");
      await key("Enter", text, { ctrlKey: true });
      await act(async () => {});
      expect(calls).toEqual(["send r7 Half a thought"]);
    });

    describe("undo send", () => {
      beforeEach(() => vi.useFakeTimers());
      afterEach(() => vi.useRealTimers());

      const sendHeld = async (drafts: DraftService) => {
        const history = createUndoHistory();
        const reopened: [string, ReplyMemory, boolean][] = [];
        const view = setup({
          drafts,
          holdSend: createHoldSend(createSendHold(), history, () => 5_000),
          onReopenReply: (threadId, memory, all) => void reopened.push([threadId, memory, all]),
        });
        await key("r");
        const text = screen.getByPlaceholderText("Write your reply...");
        await act(() => void fireEvent.input(text, { target: { value: "See you" } }));
        await key("Enter", text, { ctrlKey: true });
        await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
        return { history, reopened, ...view };
      };

      it("holds the reply with its toast, saved as a draft; undo puts it back with its draft and sends nothing", async () => {
        const { calls, drafts } = recorder();
        const { history, reopened } = await sendHeld(drafts);
        expect(screen.queryByPlaceholderText("Write your reply...")).toBeNull();
        expect(history.toast.value?.text).toBe("Sending…");
        expect(calls).toEqual(["create t1 See you"]);
        await act(() => history.undo());
        await act(async () => void (await vi.advanceTimersByTimeAsync(60_000)));
        expect(reopened).toEqual([["t1", { text: "See you", draftId: "r1" }, false]]);
        expect(calls).toEqual(["create t1 See you"]);
      });

      it("sends the reply through its draft once the delay is over, and shows it", async () => {
        const { calls, drafts } = recorder();
        const { history, calls: readerCalls } = await sendHeld(drafts);
        await act(async () => void (await vi.advanceTimersByTimeAsync(5_000)));
        expect(calls).toEqual(["create t1 See you", "send r1 See you"]);
        expect(history.toast.value?.text).toBe("Message sent");
        expect(readerCalls.getThread.filter(([, force]) => force)).toHaveLength(2);
      });

      it("puts a reply that failed after the delay back with the service's message", async () => {
        const { drafts } = recorder();
        drafts.send = () => Promise.reject(new Error("Gmail API error: 429 Too Many Requests"));
        const { reopened } = await sendHeld(drafts);
        await act(async () => void (await vi.advanceTimersByTimeAsync(5_000)));
        expect(reopened).toEqual([["t1", { text: "See you", draftId: "r1", error: "Gmail API error: 429 Too Many Requests" }, false]]);
      });
    });

    // Undo send off: the box waits for the send; Escape or another thread closes it meanwhile.
    it.each([
      ["Escape", false],
      ["another thread opened", true],
    ])("a reply whose box closed during its send (%s) and whose send then failed comes back in its box, told", async (_case, leaves) => {
      const { calls, drafts } = recorder();
      let fail: (failure: unknown) => void = () => {};
      drafts.send = () => new Promise((_resolve, reject) => (fail = reject));
      const history = createUndoHistory();
      const reopened: [string, ReplyMemory, boolean][] = [];
      const notSent: number[] = [];
      const work = createWorkSet();
      const replyDrafts = createReplyDrafts(work);
      const { view } = setup({
        drafts,
        replyDrafts,
        quitWork: work,
        holdSend: createHoldSend(createSendHold(), history, () => 0),
        onReopenReply: (threadId, memory, all) => void reopened.push([threadId, memory, all]),
        onReplyNotSent: () => void notSent.push(1),
      });
      await key("r");
      const text = screen.getByPlaceholderText("Write your reply...");
      await act(() => void fireEvent.input(text, { target: { value: "See you" } }));
      await key("Enter", text, { ctrlKey: true });
      for (let i = 0; i < 5; i++) await act(async () => {});
      expect(calls).toEqual(["create t1 See you"]);
      if (leaves) view.unmount();
      else await key("Escape", text);
      await act(async () => fail(new NetworkError("Load failed")));
      for (let i = 0; i < 5; i++) await act(async () => {});
      expect(reopened).toEqual([["t1", { text: "See you", draftId: "r1", error: "Load failed" }, false]]);
      expect(notSent).toEqual([1]);
      // Its one draft holds it (the close's save came after the send), and waits for the thread's next reader.
      expect(calls).toEqual(["create t1 See you", "update r1 See you"]);
      expect(replyDrafts.take("t1")?.state()).toMatchObject({ draftId: "r1", saved: true });
    });

    it("keeps a reply whose send and draft saves failed offline as work a quit must finish, also after its reader went, until its draft is saved", async () => {
      vi.useFakeTimers();
      try {
        const { calls, drafts } = recorder();
        const network = { down: true };
        const offline = <T,>(work: () => Promise<T>) => () => (network.down ? Promise.reject(new NetworkError("Load failed")) : work());
        const service: DraftService = {
          ...drafts,
          create: (m, threadId) => offline(() => drafts.create(m, threadId))(),
          update: (id, m, threadId) => offline(() => drafts.update(id, m, threadId))(),
          send: (id, m, threadId) => offline(() => drafts.send(id, m, threadId))(),
        };
        const work = createWorkSet();
        const replyDrafts = createReplyDrafts(work);
        const memory = new Map<string, ReplyMemory>();
        const history = createUndoHistory();
        const shared = { drafts: service, quitWork: work, replyDrafts, replyMemory: memory };
        const { view } = setup({
          ...shared,
          holdSend: createHoldSend(createSendHold(), history, () => 5_000),
          onReopenReply: (threadId, remembered) => void memory.set(threadId, remembered),
        });
        await key("r");
        const text = screen.getByPlaceholderText("Write your reply...");
        await act(() => void fireEvent.input(text, { target: { value: "See you" } }));
        await key("Enter", text, { ctrlKey: true });
        await act(async () => void (await vi.advanceTimersByTimeAsync(5_000)));
        // Not sent, not in Drafts: the only copy is the page's, and a quit must not end it.
        expect(history.toast.value?.text).toBe("Couldn't send the message");
        expect(work.pending.value).toBe(1);
        view.unmount();
        await act(() => work.flush());
        expect(work.pending.value).toBe(1);
        network.down = false;
        await act(() => work.flush());
        expect(work.pending.value).toBe(0);
        // The thread's next reader writes on in the same draft.
        setup({ ...shared, drafts: service });
        await key("r");
        expect((screen.getByPlaceholderText("Write your reply...") as HTMLTextAreaElement).value).toBe("See you");
        await act(() => void fireEvent.input(screen.getByPlaceholderText("Write your reply..."), { target: { value: "See you soon" } }));
        await act(async () => void (await vi.advanceTimersByTimeAsync(2_000)));
        expect(calls).toEqual(["create t1 See you", "update r1 See you soon"]);
      } finally {
        vi.useRealTimers();
      }
    });

    it("calls off a quit during the wait when the reply could neither be sent nor saved, the reply back in its box", async () => {
      vi.useFakeTimers();
      try {
        const { drafts } = recorder();
        const offline = () => Promise.reject(new NetworkError("Load failed"));
        const service: DraftService = { ...drafts, create: offline, update: offline, send: offline, findSaved: offline };
        const work = createWorkSet();
        const sends = createSendHold();
        work.add({ busy: sends.pending, flush: () => sends.flush() });
        const bridge = new FakeBridge();
        for (const name of ["hold_quit", "release_quit", "resume_after_quit", "extend_quit_wait"] as const) bridge.autoAnswer.set(name, () => null);
        const stop = holdQuitWhilePending(work, bridge);
        const memory = new Map<string, ReplyMemory>();
        const replyDrafts = createReplyDrafts(work);
        const generation = signal(0);
        // As the mailbox view does, a reply put back gets a reader made anew.
        const Remade = () => (
          <ReaderWithKeys
            key={generation.value}
            threadId="t1"
            getCachedThread={() => threeMessages}
            getThread={async () => threeMessages}
            onClose={() => {}}
            onArchive={() => {}}
            drafts={service}
            quitWork={work}
            replyDrafts={replyDrafts}
            replyMemory={memory}
            holdSend={createHoldSend(sends, createUndoHistory(), () => 30_000)}
            onReopenReply={(threadId, remembered) => {
              memory.set(threadId, remembered);
              generation.value++;
            }}
          />
        );
        render(
          <ReaderHostContext.Provider value={host}>
            <Remade />
          </ReaderHostContext.Provider>,
        );
        await key("r");
        const text = screen.getByPlaceholderText("Write your reply...");
        await act(() => void fireEvent.input(text, { target: { value: "See you" } }));
        await key("Enter", text, { ctrlKey: true });
        await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
        await act(async () => {
          bridge.emit("quit-requested", null);
          await vi.advanceTimersByTimeAsync(0);
        });
        expect(bridge.names().filter((name) => name.endsWith("_quit"))).toEqual(["hold_quit", "resume_after_quit"]);
        expect(memory.get("t1")).toMatchObject({ text: "See you", error: "Load failed" });
        stop();
      } finally {
        vi.useRealTimers();
      }
    });

    it("keeps a reply left offline as work a quit must finish after its reader went", async () => {
      vi.useFakeTimers();
      try {
        const { calls, drafts } = recorder();
        const network = { down: true };
        const service: DraftService = {
          ...drafts,
          create: (m, threadId) => (network.down ? Promise.reject(new NetworkError("Load failed")) : drafts.create(m, threadId)),
        };
        const work = createWorkSet();
        const { view } = setup({ drafts: service, quitWork: work, replyDrafts: createReplyDrafts(work) });
        await key("r");
        await act(() => void fireEvent.input(screen.getByPlaceholderText("Write your reply..."), { target: { value: "Later" } }));
        view.unmount();
        await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
        expect(work.pending.value).toBe(1);
        network.down = false;
        await act(() => work.flush());
        expect([calls, work.pending.value]).toEqual([["create t1 Later"], 0]);
      } finally {
        vi.useRealTimers();
      }
    });

    it("closes the reply box and empties it when a save finds the reply in Sent (its send's answer was lost)", async () => {
      vi.useFakeTimers();
      try {
        const { drafts } = recorder();
        const lost = { send: true };
        const service: DraftService = {
          ...drafts,
          send: async (id, m, threadId) => {
            await drafts.send(id, m, threadId);
            if (lost.send) throw new NetworkError("Load failed");
          },
          update: () => Promise.reject(new GmailApiError("Gmail API error: 404 Not Found", 404, "Not Found")),
          findSent: async () => true,
        };
        const memory = new Map<string, ReplyMemory>();
        let toldSent = 0;
        const { calls } = setup({ drafts: service, replyMemory: memory, onSentUnseen: () => toldSent++ });
        await key("r");
        const text = screen.getByPlaceholderText("Write your reply...");
        await act(() => void fireEvent.input(text, { target: { value: "See you" } }));
        await key("Enter", text, { ctrlKey: true });
        await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
        expect(screen.getByRole("alert").textContent).toBe("Load failed");
        await act(() => void fireEvent.input(text, { target: { value: "See you!" } }));
        await key("Escape", text);
        await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
        await key("r");
        expect((screen.getByPlaceholderText("Write your reply...") as HTMLTextAreaElement).value).toBe("");
        expect(memory.has("t1")).toBe(false);
        expect(toldSent).toBe(1);
        expect(calls.getThread.filter(([, force]) => force)).toHaveLength(1);
      } finally {
        vi.useRealTimers();
      }
    });

    describe("Discard", () => {
      beforeEach(() => vi.useFakeTimers());
      afterEach(() => vi.useRealTimers());

      it("deletes the reply's draft and empties the box; offline, a quit no longer waits for the reply, and the failed deletion is told", async () => {
        const { calls, drafts } = recorder();
        const network = { down: false };
        const service: DraftService = {
          ...drafts,
          update: (id, m, threadId) => (network.down ? Promise.reject(new NetworkError("Load failed")) : drafts.update(id, m, threadId)),
          remove: (id) => (network.down ? Promise.reject(new NetworkError("Load failed")) : drafts.remove(id)),
        };
        const work = createWorkSet();
        const memory = new Map<string, ReplyMemory>();
        const removals: [Promise<void>, boolean][] = [];
        const { view } = setup({
          drafts: service,
          quitWork: work,
          replyDrafts: createReplyDrafts(work),
          replyMemory: memory,
          onDiscardDraft: (removal, tell) => void removals.push([removal.catch((failure: Error) => Promise.reject(failure.message)), tell]),
        });
        await key("r");
        const text = screen.getByPlaceholderText("Write your reply...");
        await act(() => void fireEvent.input(text, { target: { value: "See you" } }));
        await act(async () => void (await vi.advanceTimersByTimeAsync(2_000)));
        network.down = true;
        await act(() => void fireEvent.input(text, { target: { value: "See you there" } }));
        await act(async () => void (await vi.advanceTimersByTimeAsync(2_000)));
        expect(work.pending.value).toBe(1);
        await act(() => void fireEvent.click(screen.getByRole("button", { name: "Discard" })));
        expect(screen.queryByPlaceholderText("Write your reply...")).toBeNull();
        expect(work.pending.value).toBe(0);
        expect(memory.has("t1")).toBe(false);
        expect(removals.map(([, tell]) => tell)).toEqual([true]);
        await expect(removals[0]![0]).rejects.toBe("Load failed");
        // Nothing of it comes back: not in the box, not kept when the reader goes, not saved by a quit.
        await key("r");
        expect((screen.getByPlaceholderText("Write your reply...") as HTMLTextAreaElement).value).toBe("");
        view.unmount();
        network.down = false;
        await act(() => work.flush());
        await act(async () => void (await vi.advanceTimersByTimeAsync(60_000)));
        // (The recorder notes only the calls answered.)
        expect([calls, work.pending.value]).toEqual([["create t1 See you"], 0]);
      });

      it.each<[string, string | undefined, string[], [boolean] | []]>([
        ["a draft of an earlier session, not edited, is deleted", "r7", ["remove r7"], [true]],
        ["a box with nothing in it only closes", undefined, [], []],
      ])("%s", async (_case, draftId, removed, told) => {
        const { calls, drafts } = recorder();
        const tells: boolean[] = [];
        const memory = new Map<string, ReplyMemory>(draftId === undefined ? [] : [["t1", { text: "Half a thought", draftId }]]);
        setup({ drafts, replyMemory: memory, onDiscardDraft: (_removal, tell) => void tells.push(tell) });
        await key("r");
        await act(() => void fireEvent.click(screen.getByRole("button", { name: "Discard" })));
        await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
        expect([calls, tells, screen.queryByPlaceholderText("Write your reply...")]).toEqual([removed, told, null]);
      });
    });

    it("counts a reply with changes not saved yet as work a quit must finish, until its draft holds them", async () => {
      vi.useFakeTimers();
      try {
        const { calls, drafts } = recorder();
        const work = createWorkSet();
        const { view } = setup({ drafts, quitWork: work });
        await key("r");
        const text = screen.getByPlaceholderText("Write your reply...");
        await act(() => void fireEvent.input(text, { target: { value: "Almost" } }));
        expect(work.pending.value).toBe(1);
        await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
        expect([calls, work.pending.value]).toEqual([["create t1 Almost"], 0]);
        await act(() => void fireEvent.input(text, { target: { value: "Almost done" } }));
        // Leaving the thread saves it; the save is still counted until it answers.
        view.unmount();
        expect(work.pending.value).toBe(1);
        await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
        expect([calls, work.pending.value]).toEqual([["create t1 Almost", "update r1 Almost done"], 0]);
      } finally {
        vi.useRealTimers();
      }
    });

    it("shows a reply put back after a failed send with its text and the service's message", async () => {
      const memory = new Map<string, ReplyMemory>([["t1", { text: "See you", draftId: "r1", error: "Gmail API error: 500" }]]);
      setup({ replyMemory: memory, drafts: recorder().drafts });
      await key("r");
      expect((screen.getByPlaceholderText("Write your reply...") as HTMLTextAreaElement).value).toBe("See you");
      expect(screen.getByRole("alert").textContent).toBe("Gmail API error: 500");
    });

    it("opens a thread that is only a draft in the compose form", async () => {
      const draft = message({ id: "d2", headers: { To: "ann@x", Subject: "Idea" }, text: "Sketch" });
      draft.labelIds = ["DRAFT"];
      const opened: unknown[] = [];
      setup({ getCachedThread: () => thread("t1", [draft]), findDraft: async () => "r3", onEditDraft: (fields, id) => void opened.push([fields, id]) });
      await act(async () => {});
      expect(opened).toEqual([[{ to: "ann@x", cc: "", bcc: "", subject: "Idea", body: "Sketch" }, "r3"]]);
    });

    it("opens a draft saved again since its thread was cached: the fresh copy's draft, with the text it holds now", async () => {
      const draftMessage = (id: string, text: string) => {
        const draft = message({ id, headers: { To: "ann@x", Subject: "Idea" }, text });
        draft.labelIds = ["DRAFT"];
        return draft;
      };
      const opened: unknown[] = [];
      // Each save gives the draft a new message; the old one is gone from the service's drafts.
      const drafts = new Map([["d3", "r3"]]);
      setup({
        getCachedThread: () => thread("t1", [draftMessage("d2", "Sketch")]),
        isStale: () => true,
        getThread: async () => thread("t1", [draftMessage("d3", "Sketch, then more")]),
        findDraft: async (messageId) => drafts.get(messageId),
        onEditDraft: (fields, id) => void opened.push([fields.body, id]),
      });
      await act(async () => {});
      await act(async () => {});
      expect(opened).toEqual([["Sketch, then more", "r3"]]);
    });

    it("opens a draft with the subject and names it was written with, and its files", async () => {
      // As the service keeps a draft the form saved: names and subject in encoded words, a file by reference.
      const draft = message({
        id: "d2",
        headers: { To: "=?UTF-8?Q?Zo=C3=AB?= <zoe@x>, \"Doe, J\" <j@x>", Cc: "=?UTF-8?B?5p2O?= <li@x>", Subject: "=?UTF-8?Q?Caf=C3=A9_=E2=98=95?=" },
        text: "Sketch",
      });
      draft.labelIds = ["DRAFT"];
      draft.payload!.parts!.push({ partId: "2", mimeType: "application/pdf", filename: "Plan März.pdf", body: { attachmentId: "a1", size: 3 } });
      const opened: unknown[] = [];
      setup({ getCachedThread: () => thread("t1", [draft]), findDraft: async () => "r3", onEditDraft: (fields, id) => void opened.push([fields, id]) });
      await act(async () => {});
      expect(opened).toEqual([
        [
          {
            to: 'Zoë <zoe@x>, "Doe, J" <j@x>',
            cc: "李 <li@x>",
            bcc: "",
            subject: "Café ☕",
            body: "Sketch",
            attachments: [{ messageId: "d2", fileName: "Plan März.pdf", mimeType: "application/pdf", size: 3, attachmentId: "a1" }],
          },
          "r3",
        ],
      ]);
    });
  });
});
