import { act, fireEvent, render, screen } from "@testing-library/preact";
import { batch } from "@preact/signals";
import { render as preactRender } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";
import { useClaimField } from "./keyField";
import { MailboxView, REFRESH_MARK_AFTER_MS } from "./MailboxView";
import { firstScreenRows } from "./listWindow";
import type { MailboxViews } from "./mailboxViews";
import { CommandPalette, type CommandPaletteProps } from "./palette/CommandPalette";
import { SearchOverlay } from "./search/SearchOverlay";
import type { ComposeFormProps } from "./compose/ComposeForm";
import type { ThreadReaderProps } from "./reader/ThreadReader";
import { ServicesContext } from "./services";
import { DISCARD_DRAFT_QUESTION } from "./mailboxModel";
import { SETTINGS_STORAGE_KEY } from "./settingsStore";
import { fakeServices, fakeStore, row } from "../testing/serviceDoubles";
import type { ThreadSummary } from "../data/threadListStore";
import type { GmailMessage } from "../data/gmail";
import { draftFields } from "../data/draftFields";
import { GmailApiError, NetworkError } from "../data/mailClient";
import type { DraftSaver, DraftState } from "../data/draftSaver";

// Every drawing of a row formats its date (twice: its accessible name and its date column).
const dates = vi.hoisted(() => ({ formatted: 0 }));
vi.mock("./formatListDate", async (original) => {
  const actual = await original<typeof import("./formatListDate")>();
  return {
    ...actual,
    formatListDate: (date: Date, now?: Date) => {
      dates.formatted++;
      return actual.formatListDate(date, now);
    },
  };
});

// Stand-ins for the views other parts plug in: enough to see what they were given.
// A reply draft whose saves fail (offline), as a reader leaves it behind.
const UNSAVED_REPLY = {
  state: () => ({ saving: false, saved: false }),
  flush: async () => ({ saving: false, saved: false }),
  listen: () => () => {},
  dispose: () => {},
} as unknown as DraftSaver;
const leftReply = { saver: UNSAVED_REPLY };
// What the stand-in reader's Discard hands on as its draft's deletion.
const readerDiscard = { removal: () => Promise.resolve() };
function Reader({ threadId, onArchive, onClose, onForward, onEditDraft, onReopenReply, replyOpen, replyAll, replyMemory, replyDrafts, onDiscardDraft, onSentUnseen, onReplyNotSent }: ThreadReaderProps) {
  return (
    <div
      data-testid="reader"
      data-reply={replyOpen ? (replyAll ? "all" : "sender") : ""}
      data-reply-text={replyMemory?.get(threadId)?.text ?? ""}
    >
      {threadId}
      <button onClick={() => onReopenReply?.("c", { text: "Put back", draftId: "r9" }, true)}>Reopen reply</button>
      <button
        onClick={() => {
          replyMemory?.set(threadId, { text: "Typed offline" });
          replyDrafts?.keep(threadId, leftReply.saver);
        }}
      >
        Leave reply
      </button>
      <button onClick={() => onDiscardDraft?.(readerDiscard.removal(), true)}>Discard reply</button>
      <button onClick={() => onSentUnseen?.()}>Reply found in Sent</button>
      <button onClick={() => onReplyNotSent?.()}>Reply not sent</button>
      <button onClick={onArchive}>Archive</button>
      <button onClick={onClose}>Back</button>
      <button onClick={() => onForward?.(FORWARDED)}>Forward</button>
      <button onClick={() => onEditDraft?.(draftFields(FORWARDED), "r7")}>Edit draft</button>
    </div>
  );
}
const FORWARDED: GmailMessage = {
  id: "m1",
  payload: {
    mimeType: "multipart/mixed",
    headers: [
      { name: "From", value: "ann@x" },
      { name: "Subject", value: "Report" },
    ],
    parts: [{ partId: "1", mimeType: "application/pdf", filename: "r.pdf", body: { attachmentId: "att", size: 3 } }],
  },
};
// Like the real form, it holds the files it opened with and hands them on with each change and the send.
function Compose({ onDirtyChange, onSend, initial, onContentChange, onDiscard, onDelete, initialError }: ComposeFormProps) {
  const files = initial?.attachments ?? [];
  return (
    <div data-testid="compose" data-initial={JSON.stringify(initial ?? null)} data-error={initialError ?? ""}>
      <input
        aria-label="To"
        onInput={(event) => {
          const to = (event.target as HTMLInputElement).value;
          onDirtyChange?.(to.trim() !== "");
          onContentChange?.({ to, subject: "", text: "", ...(files.length > 0 ? { files } : {}) });
        }}
      />
      <button onClick={() => (files.length > 0 ? onSend("a@b.c", "Hi", "Body", undefined, files) : onSend("a@b.c", "Hi", "Body")).catch(() => {})}>Send</button>
      <button onClick={onDiscard}>Close</button>
      <button onClick={onDelete}>Discard</button>
    </div>
  );
}
// The palette stays in the document while closed.
const Palette = ({ open }: CommandPaletteProps) => <div data-testid={open === false ? "palette-closed" : "palette"} />;
const Search = () => <div data-testid="search" />;

const ALL_VIEWS: MailboxViews = { ThreadReader: Reader, ComposeForm: Compose, CommandPalette: Palette, SearchOverlay: Search };

function mount(
  rows: readonly ThreadSummary[] = ["a", "b", "c", "d", "e"].map((id) => row(id)),
  views = ALL_VIEWS,
  settings: Record<string, unknown> = {},
) {
  const fake = fakeStore(rows);
  const world = fakeServices({ store: fake.store, views });
  world.storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(settings));
  const onLogout = vi.fn();
  const view = render(
    <ServicesContext.Provider value={world.services}>
      <MailboxView onLogout={onLogout} />
    </ServicesContext.Provider>,
  );
  return { ...fake, ...world, ...view, onLogout };
}

function key(key: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) {
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  });
}

/** Lets chains of answered promises run to their end. */
async function settle(): Promise<void> {
  for (let i = 0; i < 6; i++) await act(async () => {});
}

const UNDO_SEND_OFF = { undoSendSeconds: 0 };
const toastText = () => document.querySelector(".toast-text")?.textContent;

const ids = (list: readonly ThreadSummary[]) => list.map((thread) => thread.id);
const selectedIds = () =>
  [...document.querySelectorAll(".thread-row.selected")].map((element) => element.getAttribute("data-thread-id"));
const rowIds = () => [...document.querySelectorAll(".thread-row")].map((element) => element.getAttribute("data-thread-id"));

/** The row a screen reader is on: the list holds the focus and names the row as its active descendant. */
function activeRow(): HTMLElement | null {
  const list = document.activeElement;
  if (!list?.classList.contains("thread-list")) return null;
  const id = list.getAttribute("aria-activedescendant");
  return id ? document.getElementById(id) : null;
}

describe("MailboxView keys", () => {
  it("moves with j, Shift+J, arrows and k, clamped to the list, and ignores Ctrl+J", () => {
    mount();
    expect(selectedIds()).toEqual(["a"]);
    key("j");
    key("J", { shiftKey: true });
    expect(selectedIds()).toEqual(["c"]);
    key("j", { ctrlKey: true });
    key("j", { metaKey: true });
    expect(selectedIds()).toEqual(["c"]);
    key("ArrowDown");
    key("ArrowDown");
    key("j");
    expect(selectedIds()).toEqual(["e"]);
    key("k");
    key("ArrowUp");
    expect(selectedIds()).toEqual(["c"]);
    for (let i = 0; i < 5; i++) key("k");
    expect(selectedIds()).toEqual(["a"]);
  });

  it("opens the palette with Ctrl+K while a bare k moves up", () => {
    mount();
    key("j");
    key("k", { ctrlKey: true });
    expect(screen.queryByTestId("palette")).not.toBeNull();
    expect(selectedIds()).toEqual(["b"]);
  });

  it("opens the palette with Meta+K from the reader and the compose form", () => {
    const first = mount();
    key("Enter");
    expect(screen.queryByTestId("reader")).not.toBeNull();
    key("k", { metaKey: true });
    expect(screen.queryByTestId("palette")).not.toBeNull();
    first.unmount();

    mount();
    fireEvent.click(screen.getByRole("button", { name: "Compose" }));
    key("k", { ctrlKey: true });
    expect(screen.queryByTestId("palette")).not.toBeNull();
  });

  it("ignores keys typed in a text field", () => {
    const { calls } = mount();
    const input = document.createElement("input");
    document.body.appendChild(input);
    key("j", {}, input);
    key("e", {}, input);
    key("k", { ctrlKey: true }, input);
    key("/", {}, input);
    expect(selectedIds()).toEqual(["a"]);
    expect(calls.filter((call) => call[0] === "archiveThread")).toEqual([]);
    expect(screen.queryByTestId("palette")).toBeNull();
    expect(screen.queryByTestId("search")).toBeNull();
  });

  it("opens search with / and then leaves the list keys to the overlay", () => {
    mount();
    key("/");
    expect(screen.queryByTestId("search")).not.toBeNull();
    key("j");
    key("k", { ctrlKey: true });
    expect(selectedIds()).toEqual(["a"]);
    expect(screen.queryByTestId("palette")).toBeNull();
  });

  it("opens the selected thread with Enter, marks it read and prefetches the next", () => {
    const { callsOf } = mount();
    key("j");
    key("o");
    expect(screen.getByTestId("reader").textContent).toContain("b");
    expect(callsOf("markAsRead")).toEqual([["markAsRead", "b"]]);
    expect(callsOf("prefetchThread")).toEqual([["prefetchThread", "c"]]);
    // In the reader j and k open the older and newer conversations, as in Gmail.
    key("j");
    expect(screen.getByTestId("reader").textContent).toContain("c");
    key("k");
    expect(screen.getByTestId("reader").textContent).toContain("b");
    expect(callsOf("markAsRead")).toEqual([["markAsRead", "b"], ["markAsRead", "c"], ["markAsRead", "b"]]);
    expect(callsOf("trashThread")).toEqual([]);
    expect(selectedIds()).toEqual(["b"]);
  });

  it("on the last loaded row, j asks for the next page and moves on when it arrives", () => {
    const { callsOf, hasMore, threads } = mount(["a", "b"].map((id) => row(id)));
    hasMore.value = true;
    key("j");
    key("j");
    expect(selectedIds()).toEqual(["b"]);
    expect(callsOf("fetchMore").length).toBeGreaterThan(0);
    act(() => {
      threads.value = [...threads.value, row("c"), row("d")];
    });
    expect(selectedIds()).toEqual(["c"]);
  });

  // Keys typed faster than the next page comes are made, in order, once its rows are there.
  it.each([
    { keys: ["j"], selected: "c" },
    { keys: ["j", "j", "j"], selected: "e" },
    { keys: ["j", "j", "j", "j", "j", "j"], selected: "e" },
    { keys: ["j", "j", "k"], selected: "c" },
    { keys: ["j", "k"], selected: "b" },
    { keys: ["j", "k", "k"], selected: "a" },
  ])("keys $keys on the last loaded row while the next page loads select $selected when it arrives", ({ keys, selected }) => {
    const { hasMore, loadingMore, threads } = mount(["a", "b"].map((id) => row(id)));
    hasMore.value = true;
    // To "b", the last loaded row.
    key("j");
    act(() => {
      loadingMore.value = true;
    });
    for (const name of keys) key(name);
    act(() => {
      batch(() => {
        threads.value = [...threads.value, row("c"), row("d"), row("e")];
        loadingMore.value = false;
      });
    });
    expect(selectedIds()).toEqual([selected]);
  });

  it("drops the moves waiting for a page that did not come, and those of a row no longer selected", () => {
    const { hasMore, loadingMore, threads } = mount(["a", "b"].map((id) => row(id)));
    hasMore.value = true;
    key("j");
    key("j");
    act(() => {
      loadingMore.value = true;
    });
    act(() => {
      loadingMore.value = false;
    });
    act(() => {
      threads.value = [...threads.value, row("c"), row("d")];
    });
    expect(selectedIds()).toEqual(["b"]);

    key("j");
    key("j");
    key("j");
    expect(selectedIds()).toEqual(["d"]);
    // A click elsewhere while the next page loads: the moves typed on "d" are not made on "a".
    fireEvent.click(document.querySelector(".thread-row[data-thread-id='a']")!);
    act(() => {
      threads.value = [...threads.value, row("e"), row("f")];
    });
    expect(selectedIds()).toEqual(["a"]);
  });

  // A forward on a mail whose rest is still being read opens its form later: the
  // keys typed meanwhile are the form's, not the reader's commands.
  describe("a forward that waits for the rest of its mail", () => {
    const waiting: { finish?: () => void; fail?: () => void; gaveUp: number } = { gaveUp: 0 };
    function WaitingReader({ threadId, onForward, onForwardAwaited, onActions }: ThreadReaderProps) {
      useLayoutEffect(() => {
        onActions?.({
          replyAll: () => {},
          forward: () =>
            onForwardAwaited?.(() => {
              waiting.gaveUp++;
            }),
        });
        waiting.finish = () => {
          onForwardAwaited?.(null);
          onForward?.(FORWARDED);
        };
        waiting.fail = () => onForwardAwaited?.(null);
        return () => onActions?.(null);
      }, []);
      return <div data-testid="reader">{threadId}</div>;
    }
    function ClaimingCompose({ initial }: ComposeFormProps) {
      const to = useRef<HTMLInputElement>(null);
      useClaimField("compose", () => to.current);
      return (
        <div data-testid="compose" data-initial={JSON.stringify(initial ?? null)}>
          <input aria-label="To" ref={to} />
        </div>
      );
    }
    const mountWaiting = () => {
      waiting.gaveUp = 0;
      const world = mount(undefined, { ...ALL_VIEWS, ThreadReader: WaitingReader, ComposeForm: ClaimingCompose });
      key("Enter");
      key("f");
      return world;
    };
    const toField = () => screen.queryByLabelText<HTMLInputElement>("To");

    it("types the keys typed meanwhile into its form's To field, and runs none of them in the reader", async () => {
      const { callsOf } = mountWaiting();
      for (const letter of "jess") key(letter);
      expect(callsOf("archiveThread")).toEqual([]);
      expect(callsOf("toggleStar")).toEqual([]);
      expect(screen.getByTestId("reader").textContent).toBe("a");
      act(() => waiting.finish!());
      await settle();
      expect(JSON.parse(screen.getByTestId("compose").dataset.initial!).subject).toContain("Report");
      expect(toField()?.value).toBe("jess");
    });

    it("gives it up on Escape and on a failed read, and the reader's keys act again", async () => {
      for (const end of ["Escape", "failed read"]) {
        const { callsOf, unmount } = mountWaiting();
        key("e");
        if (end === "Escape") key("Escape");
        else act(() => waiting.fail!());
        expect(waiting.gaveUp, end).toBe(end === "Escape" ? 1 : 0);
        key("e");
        await settle();
        expect(callsOf("archiveThread"), end).toEqual([["archiveThread", "a"]]);
        expect(screen.queryByTestId("compose"), end).toBeNull();
        unmount();
      }
    });
  });

  it("takes focus and assistive technology away from the list under the reader, and from the whole screen under an overlay", () => {
    mount();
    const inert = (element: Element | null) => element !== null && ((element as HTMLElement & { inert?: boolean }).inert === true || element.hasAttribute("inert"));
    const inertAround = (selector: string) => inert(document.querySelector(selector)?.closest(".inert-part, [inert]") ?? null);
    const list = () => document.querySelector(".thread-list") as HTMLElement;
    const hidden = () => list().getAttribute("aria-hidden") === "true";
    expect(inertAround(".list-pane .header-bar")).toBe(false);
    expect(hidden()).toBe(false);
    expect(activeRow()?.classList.contains("selected")).toBe(true);
    key("Enter");
    expect(inertAround(".list-pane .header-bar")).toBe(true);
    expect(hidden()).toBe(true);
    expect(list().contains(document.activeElement)).toBe(false);
    key("/");
    expect(inertAround(".sidebar")).toBe(true);
    expect(inert(document.querySelector(".column-cover"))).toBe(true);
    expect(hidden()).toBe(true);
  });

  it("gives the focus back to the selected row when an overlay closes over the list", () => {
    mount();
    key("/");
    expect(document.querySelector(".thread-list")?.getAttribute("aria-hidden")).toBe("true");
    key("Escape");
    expect(document.querySelector(".thread-list")?.hasAttribute("aria-hidden")).toBe(false);
    expect(activeRow()?.getAttribute("data-thread-id")).toBe("a");
  });

  it("toggles the star of the selected row and trashes it with #", () => {
    const { callsOf } = mount();
    key("s");
    key("#");
    expect(callsOf("changeLabels")).toEqual([["changeLabels", "a", { add: ["STARRED"], remove: [] }]]);
    expect(callsOf("trashThread")).toEqual([["trashThread", "a"]]);
    expect(rowIds()).toEqual(["b", "c", "d", "e"]);
    expect(selectedIds()).toEqual(["b"]);
  });

  it("binds no open, compose, search or palette keys while those views are not plugged in", () => {
    const { callsOf } = mount(undefined, {});
    key("Enter");
    key("c");
    key("/");
    key("k", { ctrlKey: true });
    expect(callsOf("markAsRead")).toEqual([]);
    expect(screen.queryByRole("button", { name: "Compose" })).toBeNull();
    // The list keys still work.
    key("j");
    expect(selectedIds()).toEqual(["b"]);
  });
});

describe("MailboxView selection after removal", () => {
  it.each([
    ["the middle row", 2, ["a", "b", "d", "e"], "d"],
    ["the last of five rows", 4, ["a", "b", "c", "d"], "d"],
    ["the first row", 0, ["b", "c", "d", "e"], "b"],
  ])("archiving %s keeps the position", (_name, steps, remaining, selected) => {
    mount();
    for (let i = 0; i < steps; i++) key("j");
    key("e");
    expect(rowIds()).toEqual(remaining);
    expect(selectedIds()).toEqual([selected]);
  });

  it("archiving the only row leaves an empty list with the empty state, and then does nothing", () => {
    const { callsOf } = mount([row("only")]);
    key("e");
    expect(rowIds()).toEqual([]);
    expect(screen.getByText("Inbox zero.")).toBeTruthy();
    expect(screen.getByText("Nice.")).toBeTruthy();
    key("e");
    key("#");
    key("s");
    key("Enter");
    expect(callsOf("archiveThread")).toHaveLength(1);
    expect(callsOf("trashThread")).toEqual([]);
    expect(callsOf("changeLabels")).toEqual([]);
    expect(callsOf("markAsRead")).toEqual([]);
  });

  it.each([
    ["a middle row opens the row below", "b", "c", "c"],
    ["the last row opens the row above", "e", "d", "d"],
  ])("archiving from the reader: %s", (_name, opened, next, selected) => {
    const { threads } = mount();
    const index = threads.value.findIndex((thread) => thread.id === opened);
    for (let i = 0; i < index; i++) key("j");
    key("Enter");
    fireEvent.click(screen.getByRole("button", { name: "Archive" }));
    expect(screen.getByTestId("reader").textContent).toContain(next);
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(selectedIds()).toEqual([selected]);
  });

  // Gmail's keys that act on the open thread and go on to a neighbour; the list is a, b, c, d, e, c open.
  it.each([
    ["# trashes and opens the row that took its place", "#", "trashThread", "d", ["a", "b", "d", "e"]],
    ["} archives and opens the older conversation", "}", "archiveThread", "d", ["a", "b", "d", "e"]],
    ["{ archives and opens the newer conversation", "{", "archiveThread", "b", ["a", "b", "d", "e"]],
    ["] removes from the Inbox and opens the older conversation", "]", "archiveThread", "d", ["a", "b", "d", "e"]],
    ["[ removes from the Inbox and opens the newer conversation", "[", "archiveThread", "b", ["a", "b", "d", "e"]],
    ["y removes from the Inbox and opens the row that took its place", "y", "archiveThread", "d", ["a", "b", "d", "e"]],
    ["k opens the newer conversation", "k", undefined, "b", ["a", "b", "c", "d", "e"]],
    ["j opens the older conversation", "j", undefined, "d", ["a", "b", "c", "d", "e"]],
  ])("in the reader %s", (_name, typed, call, shown, remaining) => {
    const { callsOf } = mount();
    key("j");
    key("j");
    key("Enter");
    key(typed, { shiftKey: "{}#".includes(typed) });
    expect(screen.getByTestId("reader").textContent).toContain(shown);
    if (call !== undefined) expect(callsOf(call)).toEqual([[call, "c"]]);
    expect(callsOf("markAsRead").at(-1)).toEqual(["markAsRead", shown]);
    key("Escape");
    expect(rowIds()).toEqual(remaining);
    expect(selectedIds()).toEqual([shown]);
  });

  it("Shift+N in the list fetches it anew (in a thread it updates the thread)", () => {
    const { callsOf } = mount();
    const before = callsOf("fetchThreads").length;
    key("N", { shiftKey: true });
    expect(callsOf("fetchThreads").length).toBe(before + 1);
    expect(selectedIds()).toEqual(["a"]);
  });

  it.each([
    ["k on the first row", 0, "k"],
    ["j on the last row", 4, "j"],
    ["{ on the first row", 0, "{"],
  ])("in the reader %s stays or goes back to the list", (_name, steps, typed) => {
    mount();
    for (let i = 0; i < steps; i++) key("j");
    key("Enter");
    key(typed, { shiftKey: typed === "{" });
    if (typed === "{") expect(screen.queryByTestId("reader")).toBeNull();
    else expect(screen.getByTestId("reader")).toBeTruthy();
  });

  it("archiving the only row from the reader closes it", () => {
    mount([row("only")]);
    key("Enter");
    fireEvent.click(screen.getByRole("button", { name: "Archive" }));
    expect(screen.queryByTestId("reader")).toBeNull();
    expect(screen.getByText("Inbox zero.")).toBeTruthy();
  });

  it("highlights no row after the list shrank below the selection until j brings it back", () => {
    const { threads } = mount();
    for (let i = 0; i < 4; i++) key("j");
    act(() => {
      threads.value = threads.value.slice(0, 2);
    });
    expect(selectedIds()).toEqual([]);
    key("j");
    expect(selectedIds()).toEqual(["b"]);
  });
});

describe("MailboxView selection across refreshes", () => {
  const rows = (list: string) => list.split(" ").map((id) => row(id));
  it.each([
    ["a new thread above it", "a b c d", 2, "n a b c d", "c"],
    ["its thread moving to the top", "a b c d", 2, "c a b d", "c"],
    ["a thread above it going away", "a b c d", 2, "a c d", "c"],
    ["a new thread at the top while the first row is selected", "a b c", 0, "n a b c", "a"],
  ])("stays on its thread after %s", (_name, before, index, after, selected) => {
    const { threads } = mount(rows(before));
    for (let i = 0; i < index; i++) key("j");
    act(() => {
      threads.value = rows(after);
    });
    expect(selectedIds()).toEqual([selected]);
    key("e");
    expect(ids(threads.value)).not.toContain(selected);
  });

  it("takes a selection set together with a change of the rows as set (opening marks the row read)", () => {
    const { threads, store } = mount(rows("a b c d").map((thread) => ({ ...thread, unread: true })));
    store.markAsRead = (id) => {
      threads.value = threads.value.map((thread) => (thread.id === id ? { ...thread, unread: false } : thread));
    };
    // Opening a row moves the selection and replaces the rows in one batch.
    fireEvent.click(document.querySelector('.thread-row[data-thread-id="c"]')!);
    expect(selectedIds()).toEqual(["c"]);
  });
});

describe("MailboxView list states", () => {
  it.each([
    ["INBOX", "Inbox zero.Nice."],
    ["STARRED", "Nothing starred"],
    ["DRAFT", "No drafts"],
    ["SPAM", "No spam"],
    ["TRASH", "Trash is empty"],
    ["SENT", "No sent mail"],
    ["ALL_MAIL", "No mail"],
    ["CATEGORY_SOCIAL", "Nothing in Social"],
    ["Label_7", "Nothing in Receipts"],
  ])("an empty %s says %j", (label, text) => {
    const { activeLabel, labels } = mount([]);
    act(() => {
      labels.value = [{ id: "Label_7", name: "Receipts", type: "user" }];
      activeLabel.value = label;
    });
    expect(document.querySelector(".list-empty")?.textContent).toBe(text);
  });

  describe("the refresh mark", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());
    const later = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

    it("marks a refresh that lasts quietly, and offline over it, keeping the rows", () => {
      const { refreshing, connection } = mount();
      act(() => void (refreshing.value = true));
      later(REFRESH_MARK_AFTER_MS - 1);
      expect(screen.queryByRole("status")).toBeNull();
      later(1);
      expect(screen.getByRole("status").getAttribute("aria-label")).toBe("Refreshing");
      act(() => void (connection.value = "offline"));
      expect(screen.getByRole("status").textContent).toBe("Offline — retrying");
      expect(selectedIds()).toEqual(["a"]);
      act(() => void (connection.value = "online"));
      act(() => void (refreshing.value = false));
      expect(screen.queryByRole("status")).toBeNull();
    });

    it("leaves the header untouched by refreshes that end before the mark would show, however many", () => {
      const { refreshing } = mount();
      const header = document.querySelector(".list-header")!;
      const watch = new MutationObserver(() => {});
      watch.observe(header, { childList: true, subtree: true, attributes: true, characterData: true });
      for (let i = 0; i < 3; i++) {
        act(() => void (refreshing.value = true));
        later(REFRESH_MARK_AFTER_MS - 100);
        act(() => void (refreshing.value = false));
        later(REFRESH_MARK_AFTER_MS);
      }
      const changes = watch.takeRecords();
      watch.disconnect();
      expect(changes).toEqual([]);
      expect(screen.queryByRole("status")).toBeNull();
    });
  });

  it("says offline instead of Loading... while the first page cannot be fetched", () => {
    const { loading, connection } = mount([]);
    act(() => {
      loading.value = true;
      connection.value = "offline";
    });
    expect(document.querySelector(".list-status")?.textContent).toBe("Offline — retrying");
  });

  it("shows a failed action's notice in the header", () => {
    const { notice } = mount();
    act(() => void (notice.value = "Couldn't archive — check your connection"));
    expect(screen.getByRole("alert").textContent).toBe("Couldn't archive — check your connection");
  });

  it("marks a row archived in a view that keeps it", () => {
    mount([row("a", { archived: true }), row("b")]);
    expect([...document.querySelectorAll(".thread-row-archived")].map((mark) => mark.closest(".thread-row")?.getAttribute("data-thread-id"))).toEqual(["a"]);
  });
});

describe("MailboxView label switch", () => {
  function composeWithDraft() {
    const world = mount();
    fireEvent.click(screen.getByRole("button", { name: "Compose" }));
    fireEvent.input(screen.getByLabelText("To"), { target: { value: "someone@example.com" } });
    return world;
  }

  it("asks before dropping a non-blank draft, and keeps everything when declined", () => {
    const { confirmations, setConfirmAnswer, callsOf } = composeWithDraft();
    setConfirmAnswer(false);
    fireEvent.click(screen.getByText("Starred"));
    expect(confirmations).toEqual([DISCARD_DRAFT_QUESTION]);
    expect(screen.queryByTestId("compose")).not.toBeNull();
    expect((screen.getByLabelText("To") as HTMLInputElement).value).toBe("someone@example.com");
    expect(callsOf("setActiveLabel")).toEqual([]);
    expect(document.querySelector(".sidebar-row.active")?.textContent).toBe("Inbox");
  });

  it("switches when the question is accepted", () => {
    const { setConfirmAnswer, callsOf } = composeWithDraft();
    setConfirmAnswer(true);
    fireEvent.click(screen.getByText("Starred"));
    expect(callsOf("setActiveLabel")).toEqual([["setActiveLabel", "STARRED"]]);
    expect(screen.queryByTestId("compose")).toBeNull();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Starred");
    expect(document.querySelector(".sidebar-row.active")?.textContent).toBe("Starred");
  });

  it("switches without asking when the draft is blank, and resets selection and reader", () => {
    const { confirmations, callsOf } = mount();
    key("j");
    key("Enter");
    fireEvent.click(screen.getByRole("button", { name: "Compose" }));
    fireEvent.click([...document.querySelectorAll(".sidebar-row")].find((row) => row.textContent === "Inbox")!);
    expect(confirmations).toEqual([]);
    expect(callsOf("setActiveLabel")).toEqual([["setActiveLabel", "INBOX"]]);
    expect(screen.queryByTestId("compose")).toBeNull();
    expect(screen.queryByTestId("reader")).toBeNull();
    expect(selectedIds()).toEqual(["a"]);
  });

  it("titles the list with the label's display name, the user label's name, or the id", () => {
    const { labels } = mount();
    act(() => {
      labels.value = [{ id: "Label_7", name: "Receipts", type: "user" }];
    });
    fireEvent.click(screen.getByText("Receipts"));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Receipts");
    fireEvent.click(screen.getByText("All Mail"));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("All Mail");
  });
});

describe("MailboxView list area", () => {
  it("shows Loading... and the store's error in place of the list", () => {
    const { loading, error } = mount();
    act(() => {
      loading.value = true;
    });
    expect(screen.getByText("Loading...")).toBeTruthy();
    expect(rowIds()).toEqual([]);
    act(() => {
      loading.value = false;
      error.value = "Gmail API error: 500";
    });
    expect(screen.getByText("Gmail API error: 500").className).toContain("list-error");
  });

  it("asks for more 200 px before the end of the list", () => {
    const { callsOf } = mount();
    const area = document.querySelector(".thread-list") as HTMLElement;
    const scrollTo = (top: number) => {
      Object.defineProperty(area, "scrollTop", { value: top, configurable: true });
      Object.defineProperty(area, "clientHeight", { value: 500, configurable: true });
      Object.defineProperty(area, "scrollHeight", { value: 1000, configurable: true });
      fireEvent.scroll(area);
    };
    scrollTo(299);
    expect(callsOf("fetchMore")).toEqual([]);
    scrollTo(300);
    expect(callsOf("fetchMore")).toHaveLength(1);
  });

  it("comes back from the reader where the list was scrolled, and starts at the top after a label is chosen", () => {
    mount();
    const scroll = (top: number) => {
      const area = document.querySelector(".thread-list") as HTMLElement;
      area.scrollTop = top;
      fireEvent.scroll(area);
    };
    scroll(120);
    key("Enter");
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect((document.querySelector(".thread-list") as HTMLElement).scrollTop).toBe(120);
    fireEvent.click(document.querySelector(".sidebar-row")!);
    expect((document.querySelector(".thread-list") as HTMLElement).scrollTop).toBe(0);
  });

  it("keeps the list's rows under an open thread, not painted, and shows the same rows again", () => {
    mount();
    const first = document.querySelector(".thread-row");
    const pane = document.querySelector(".list-pane")!;
    expect(pane.classList.contains("under-view")).toBe(false);
    key("Enter");
    expect(document.querySelector(".column-cover [data-testid=reader]")).toBeTruthy();
    expect(document.querySelector(".list-pane .thread-row")).toBe(first);
    expect(document.querySelector(".list-pane")).toBe(pane);
    expect(pane.classList.contains("under-view")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(document.querySelector(".column-cover")).toBeNull();
    expect(document.querySelector(".thread-row")).toBe(first);
    expect(pane.classList.contains("under-view")).toBe(false);
  });

  it("refreshes and signs out from the list header", () => {
    const { callsOf, onLogout } = mount();
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(callsOf("fetchThreads")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(onLogout).toHaveBeenCalledTimes(1);
  });

  it("closes the compose form after a successful send and reloads the list (undo send off)", async () => {
    const { callsOf } = mount(undefined, undefined, UNDO_SEND_OFF);
    fireEvent.click(screen.getByRole("button", { name: "Compose" }));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Send" }));
    });
    await settle();
    // Sent through a draft made for it, so a retry could not send it twice.
    const [[, draftId]] = callsOf("sendDraft") as [[string, string]];
    // The draft and the send carry one Message-ID of the form's own.
    const sameId = callsOf("createDraft")[0]![1] as { messageId: string };
    expect(sameId.messageId).toMatch(/^<[0-9a-f]{32}@[a-z.]+>$/);
    expect(callsOf("createDraft")).toEqual([["createDraft", { to: "a@b.c", subject: "Hi", text: "Body", messageId: sameId.messageId }, undefined]]);
    expect(callsOf("sendDraft")).toEqual([["sendDraft", draftId, { to: "a@b.c", subject: "Hi", text: "Body", messageId: sameId.messageId }, undefined]]);
    expect(screen.queryByTestId("compose")).toBeNull();
    expect(callsOf("fetchThreads")).toHaveLength(1);
  });

  // The service sent it and the answer was lost: the draft is gone, the message is in Sent.
  it("closes the form with Message sent when its save finds the message of a send whose answer was lost in Sent", async () => {
    const { callsOf, store, setSendResult } = mount(undefined, undefined, UNDO_SEND_OFF);
    setSendResult(() => Promise.reject(new NetworkError("Load failed")));
    fireEvent.click(screen.getByRole("button", { name: "Compose" }));
    fireEvent.input(screen.getByRole("textbox", { name: "To" }), { target: { value: "a@b.c" } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Send" }));
    });
    await settle();
    expect(screen.queryByTestId("compose")).not.toBeNull();
    store.drafts.update = () => Promise.reject(new GmailApiError("Gmail API error: 404 Not Found", 404, "Requested entity was not found."));
    store.drafts.findSent = async () => true;
    // Escape: its save meets the gone draft.
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await settle();
    expect(screen.queryByTestId("compose")).toBeNull();
    expect(toastText()).toBe("Message sent");
    expect(callsOf("sendDraft")).toHaveLength(1);
    expect(callsOf("fetchThreads")).toHaveLength(1);
  });

  it.each([
    { outcome: "sent", toast: "Message sent", form: false },
    { outcome: "failed", toast: "Couldn't send the message", form: true },
  ])("Escape during a send (undo send off) closes the form; the send, $outcome, tells how it went, with one draft", async ({ outcome, toast, form }) => {
    const { callsOf, setSendResult } = mount(undefined, undefined, UNDO_SEND_OFF);
    let answer!: { resolve: () => void; reject: (failure: unknown) => void };
    setSendResult(() => new Promise<void>((resolve, reject) => (answer = { resolve, reject })));
    fireEvent.click(screen.getByRole("button", { name: "Compose" }));
    fireEvent.input(screen.getByRole("textbox", { name: "To" }), { target: { value: "a@b.c" } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Send" }));
    });
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await settle();
    expect(screen.queryByTestId("compose")).toBeNull();
    await act(async () => (outcome === "sent" ? answer.resolve() : answer.reject(new NetworkError("Load failed"))));
    await settle();
    expect(toastText()).toBe(toast);
    expect(screen.queryByTestId("compose") !== null).toBe(form);
    if (form) expect(screen.getByTestId("compose").getAttribute("data-error")).toBe("Load failed");
    expect([callsOf("createDraft").length, callsOf("updateDraft").length, callsOf("sendDraft").length]).toEqual([1, 0, 1]);
  });

  it("forwards over the open thread, fetching and attaching the original's attachments, then goes back to it", async () => {
    const { callsOf, attachmentData } = mount(undefined, undefined, UNDO_SEND_OFF);
    attachmentData.set("att", "YWJj");
    key("Enter");
    fireEvent.click(screen.getByRole("button", { name: "Forward" }));
    const initial = JSON.parse(screen.getByTestId("compose").getAttribute("data-initial")!) as { subject: string; to: string };
    expect([initial.subject, initial.to]).toEqual(["Fwd: Report", ""]);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Send" }));
    });
    expect(callsOf("getAttachment")).toEqual([["getAttachment", "m1", "att"]]);
    await settle();
    const [[, , sent]] = callsOf("sendDraft") as [[string, string, { to: string; attachments: { fileName: string; data: Uint8Array }[] }]];
    expect(sent.to).toBe("a@b.c");
    expect(sent.attachments.map((file) => [file.fileName, [...file.data]])).toEqual([["r.pdf", [97, 98, 99]]]);
    expect(callsOf("sendMessage")).toEqual([]);
    await settle();
    expect(screen.queryByTestId("compose")).toBeNull();
    expect(screen.getByTestId("reader")).toBeTruthy();
  });

  it("Escape on a form with text saves its draft, closes it and says so; its undo deletes the draft", async () => {
    const { callsOf } = mount();
    fireEvent.click(screen.getByRole("button", { name: "Compose" }));
    fireEvent.input(screen.getByLabelText("To"), { target: { value: "ann@x.org" } });
    // What the form's Escape runs.
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await settle();
    expect(screen.queryByTestId("compose")).toBeNull();
    expect(callsOf("createDraft")).toEqual([["createDraft", { to: "ann@x.org", subject: "", text: "", messageId: expect.any(String) }, undefined]]);
    expect(document.querySelector(".toast-text")?.textContent).toBe("Draft saved");
    const fetches = callsOf("fetchThreads").length;
    fireEvent.click(screen.getByRole("button", { name: /^Undo/ }));
    await settle();
    expect(callsOf("removeDraft")).toHaveLength(1);
    // Its row goes from Drafts at once.
    expect(callsOf("fetchThreads").length - fetches).toBe(1);
    expect(document.querySelector(".toast-text")?.textContent).toBe("Draft discarded");
  });

  it("Ctrl+S in the form saves its draft at once and keeps the form open", async () => {
    const { callsOf } = mount();
    fireEvent.click(screen.getByRole("button", { name: "Compose" }));
    const to = screen.getByLabelText("To");
    fireEvent.input(to, { target: { value: "ann@x.org" } });
    key("s", { ctrlKey: true }, to);
    await settle();
    expect(callsOf("createDraft")).toEqual([["createDraft", { to: "ann@x.org", subject: "", text: "", messageId: expect.any(String) }, undefined]]);
    expect(screen.getByTestId("compose")).toBeTruthy();
  });

  it.each([
    { name: "deleted", removal: undefined, toast: "Draft discarded" },
    { name: "not deleted (offline)", removal: new NetworkError("Load failed"), toast: "Couldn't discard the draft" },
  ])("the form's Discard deletes its draft and tells so: $name; a quit waits for the deletion's answer", async ({ removal, toast }) => {
    vi.useFakeTimers();
    try {
      const { callsOf, store, bridge } = mount();
      const quitCalls = () => bridge.names().filter((name) => name.endsWith("_quit"));
      let answer: (() => void) | undefined;
      store.drafts.remove = () => new Promise<void>((resolve, reject) => (answer = () => (removal ? reject(removal) : resolve())));
      fireEvent.click(screen.getByRole("button", { name: "Compose" }));
      fireEvent.input(screen.getByLabelText("To"), { target: { value: "ann@x.org" } });
      await act(async () => void (await vi.advanceTimersByTimeAsync(2_000)));
      expect(callsOf("createDraft")).toHaveLength(1);
      fireEvent.click(screen.getByRole("button", { name: "Discard" }));
      await settle();
      expect(screen.queryByTestId("compose")).toBeNull();
      act(() => bridge.emit("quit-requested", null));
      await settle();
      expect(quitCalls().at(-1)).toBe("hold_quit");
      const fetches = callsOf("fetchThreads").length;
      await act(async () => answer?.());
      await settle();
      expect(toastText()).toBe(toast);
      expect(callsOf("fetchThreads").length - fetches).toBe(removal ? 0 : 1);
      expect(quitCalls().slice(-2)).toEqual(["release_quit", "release_quit"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("tells of a reply discarded (Draft discarded, or Couldn't discard the draft), of a reply a save found in Sent and of one not sent with its box closed", async () => {
    const { callsOf } = mount();
    key("Enter");
    fireEvent.click(screen.getByRole("button", { name: "Discard reply" }));
    await settle();
    expect(toastText()).toBe("Draft discarded");
    readerDiscard.removal = () => Promise.reject(new NetworkError("Load failed"));
    fireEvent.click(screen.getByRole("button", { name: "Discard reply" }));
    await settle();
    readerDiscard.removal = () => Promise.resolve();
    expect(toastText()).toBe("Couldn't discard the draft");
    const fetches = callsOf("fetchThreads").length;
    fireEvent.click(screen.getByRole("button", { name: "Reply found in Sent" }));
    await settle();
    expect([toastText(), callsOf("fetchThreads").length]).toEqual(["Message sent", fetches + 1]);
    fireEvent.click(screen.getByRole("button", { name: "Reply not sent" }));
    expect(toastText()).toBe("Couldn't send the message");
  });

  it("says Message sent when a save finds a reply kept after its reader went in Sent", async () => {
    const { callsOf } = mount();
    let hear: (state: DraftState) => void = () => {};
    leftReply.saver = { ...UNSAVED_REPLY, listen: (listener: typeof hear) => ((hear = listener), () => {}) } as unknown as DraftSaver;
    try {
      key("Enter");
      fireEvent.click(screen.getByRole("button", { name: "Leave reply" }));
      fireEvent.click(screen.getByRole("button", { name: "Back" }));
      const fetches = callsOf("fetchThreads").length;
      await act(async () => hear({ saving: false, saved: true, sent: true }));
      expect([toastText(), callsOf("fetchThreads").length]).toEqual(["Message sent", fetches + 1]);
    } finally {
      leftReply.saver = UNSAVED_REPLY;
    }
  });

  it("keeps the compose form when sending fails (undo send off)", async () => {
    const { setSendResult, callsOf } = mount(undefined, undefined, UNDO_SEND_OFF);
    setSendResult(() => Promise.reject(new Error("Gmail API error: 400")));
    fireEvent.click(screen.getByRole("button", { name: "Compose" }));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Send" }));
    });
    expect(screen.queryByTestId("compose")).not.toBeNull();
    expect(callsOf("fetchThreads")).toEqual([]);
  });

  describe("undo send", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    const composeAndSend = async () => {
      fireEvent.click(screen.getByRole("button", { name: "Compose" }));
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: "Send" }));
      });
      await settle();
    };
    const later = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
    const initialOfForm = () => JSON.parse(screen.getByTestId("compose").getAttribute("data-initial")!) as Record<string, unknown>;

    it("holds the message for the delay with a Sending… toast, then sends it through its draft", async () => {
      const { callsOf } = mount(undefined, undefined, { undoSendSeconds: 10 });
      await composeAndSend();
      expect(screen.queryByTestId("compose")).toBeNull();
      expect(toastText()).toBe("Sending…");
      expect(screen.getByRole("button", { name: /^Undo/ })).toBeTruthy();
      // Saved as a draft while it waits: nothing is lost if the app is killed now.
      expect(callsOf("createDraft")).toHaveLength(1);
      await later(9_999);
      expect(callsOf("sendDraft")).toEqual([]);
      expect(toastText()).toBe("Sending…");
      await later(1);
      await settle();
      const [[, draftId]] = callsOf("sendDraft") as [[string, string]];
      expect(draftId).toMatch(/^r\d+$/);
      expect(callsOf("sendDraft")).toEqual([["sendDraft", draftId, { to: "a@b.c", subject: "Hi", text: "Body", messageId: expect.any(String) }, undefined]]);
      expect(toastText()).toBe("Message sent");
      expect(callsOf("fetchThreads")).toHaveLength(1);
    });

    it("z during the delay takes the message back: the form returns as it was, with its draft, and nothing is sent", async () => {
      const { callsOf } = mount();
      await composeAndSend();
      key("z");
      await settle();
      expect(initialOfForm()).toEqual({ to: "a@b.c", cc: "", bcc: "", subject: "Hi", body: "Body" });
      expect(toastText()).toBe("Sending undone");
      await later(60_000);
      expect(callsOf("sendDraft")).toEqual([]);
      expect(callsOf("removeDraft")).toEqual([]);
      // Sent again, it goes through the same draft.
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: "Send" }));
      });
      await later(5_000);
      await settle();
      // The second wait saved the same draft again before sending it.
      const [[, draftId]] = callsOf("updateDraft") as [[string, string]];
      expect(callsOf("createDraft")).toHaveLength(1);
      expect(callsOf("sendDraft").map((call) => call[1])).toEqual([draftId]);
    });

    it("puts a forward back with its attachments and the thread under it", async () => {
      const { callsOf } = mount();
      key("Enter");
      fireEvent.click(screen.getByRole("button", { name: "Forward" }));
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: "Send" }));
      });
      expect(screen.getByTestId("reader")).toBeTruthy();
      fireEvent.click(screen.getByRole("button", { name: /^Undo/ }));
      await settle();
      const initial = initialOfForm() as { subject: string; attachments: { fileName: string }[] };
      expect([initial.subject, initial.attachments.map((file) => file.fileName)]).toEqual(["Hi", ["r.pdf"]]);
      // The draft saved while it waited holds the file, fetched once.
      expect(callsOf("getAttachment")).toEqual([["getAttachment", "m1", "att"]]);
      const [[, saved]] = callsOf("createDraft") as [[string, { attachments: { fileName: string }[] }]];
      expect(saved.attachments.map((file) => file.fileName)).toEqual(["r.pdf"]);
    });

    it("keeps a forward's files in every save of its draft, fetched once, and in the send", async () => {
      const { callsOf, attachmentData } = mount();
      attachmentData.set("att", "YWJj");
      key("Enter");
      fireEvent.click(screen.getByRole("button", { name: "Forward" }));
      fireEvent.input(screen.getByLabelText("To"), { target: { value: "ann@x.org" } });
      await later(2_000);
      await settle();
      fireEvent.input(screen.getByLabelText("To"), { target: { value: "ann@x.org, bo@x.org" } });
      await later(2_000);
      await settle();
      const files = (call: unknown[]) => (call.find((arg) => typeof arg === "object" && arg !== null && "text" in arg) as { attachments?: { fileName: string; data: Uint8Array }[] }).attachments?.map((file) => [file.fileName, [...file.data]]);
      expect([...callsOf("createDraft"), ...callsOf("updateDraft")].map(files)).toEqual([[["r.pdf", [97, 98, 99]]], [["r.pdf", [97, 98, 99]]]]);
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: "Send" }));
      });
      await later(5_000);
      await settle();
      expect(callsOf("sendDraft").map(files)).toEqual([[["r.pdf", [97, 98, 99]]]]);
      expect(callsOf("getAttachment")).toHaveLength(1);
    });

    it("keeps a reopened draft's files when it is saved again and sent", async () => {
      const { callsOf, attachmentData } = mount();
      attachmentData.set("att", "YWJj");
      key("Enter");
      fireEvent.click(screen.getByRole("button", { name: "Edit draft" }));
      fireEvent.input(screen.getByLabelText("To"), { target: { value: "ann@x.org" } });
      await later(2_000);
      await settle();
      const [[, id, saved]] = callsOf("updateDraft") as [[string, string, { attachments?: { fileName: string }[] }]];
      expect([id, saved.attachments?.map((file) => file.fileName)]).toEqual(["r7", ["r.pdf"]]);
      expect(callsOf("createDraft")).toEqual([]);
    });

    it("puts the form back with the service's message when the send fails after the delay", async () => {
      const { callsOf, setSendResult } = mount();
      setSendResult(() => Promise.reject(new Error("Gmail API error: 500 Internal Server Error: Backend Error")));
      await composeAndSend();
      await later(5_000);
      await settle();
      expect(screen.getByTestId("compose").getAttribute("data-error")).toBe("Gmail API error: 500 Internal Server Error: Backend Error");
      expect(initialOfForm()).toMatchObject({ to: "a@b.c", subject: "Hi", body: "Body" });
      expect(callsOf("removeDraft")).toEqual([]);
      expect(toastText()).toBe("Couldn't send the message");
    });

    it("puts an undone reply back in its thread's box, opening that thread", async () => {
      const { callsOf } = mount();
      key("Enter");
      fireEvent.click(screen.getByRole("button", { name: "Reopen reply" }));
      const reader = screen.getByTestId("reader");
      expect([reader.textContent?.startsWith("c"), reader.getAttribute("data-reply"), reader.getAttribute("data-reply-text")]).toEqual([
        true,
        "all",
        "Put back",
      ]);
      expect(callsOf("markAsRead").at(-1)).toEqual(["markAsRead", "c"]);
    });

    it("holds the quit while the form has changes its draft does not hold, and a quit saves them at once", async () => {
      const { callsOf, bridge } = mount();
      const quitCalls = () => bridge.names().filter((name) => name.endsWith("_quit"));
      fireEvent.click(screen.getByRole("button", { name: "Compose" }));
      fireEvent.input(screen.getByLabelText("To"), { target: { value: "ann@x.org" } });
      expect(quitCalls()).toEqual(["hold_quit"]);
      // Saved after the pause: nothing left to lose.
      await later(2_000);
      await settle();
      expect(callsOf("createDraft")).toHaveLength(1);
      expect(quitCalls()).toEqual(["hold_quit", "release_quit"]);
      fireEvent.input(screen.getByLabelText("To"), { target: { value: "ann@x.org, bo@x.org" } });
      act(() => bridge.emit("quit-requested", null));
      await settle();
      expect(callsOf("updateDraft").map((call) => (call[2] as { to: string }).to)).toEqual(["ann@x.org, bo@x.org"]);
      expect(quitCalls()).toEqual(["hold_quit", "release_quit", "hold_quit", "release_quit", "release_quit"]);
    });

    it("sends at once when the host asks to quit, then releases the quit", async () => {
      const { callsOf, bridge } = mount();
      await composeAndSend();
      expect(bridge.names().filter((name) => name.endsWith("_quit"))).toEqual(["hold_quit"]);
      act(() => bridge.emit("quit-requested", null));
      await settle();
      expect(callsOf("sendDraft")).toHaveLength(1);
      expect(bridge.names().filter((name) => name.endsWith("_quit"))).toEqual(["hold_quit", "release_quit", "release_quit"]);
    });

    // Closing the window during the wait sends at once; the quit goes ahead unless the message
    // would be lost with the process: not sent, and not in Drafts either.
    it.each([
      { name: "sent", sendFails: false, savesFail: false, quit: ["hold_quit", "release_quit", "release_quit"], form: false },
      { name: "not sent, but its draft saved", sendFails: true, savesFail: false, quit: ["hold_quit", "release_quit", "release_quit"], form: true },
      { name: "not sent and no draft saved", sendFails: true, savesFail: true, quit: ["hold_quit", "resume_after_quit"], form: true },
    ])("a quit during the wait, the message $name", async ({ sendFails, savesFail, quit, form }) => {
      const { callsOf, bridge, setSendResult, setDraftSaveFailure } = mount();
      const offline = new TypeError("Load failed");
      if (sendFails) setSendResult(() => Promise.reject(offline));
      if (savesFail) setDraftSaveFailure(offline);
      await composeAndSend();
      act(() => bridge.emit("quit-requested", null));
      await settle();
      await settle();
      expect(callsOf("sendDraft")).toHaveLength(sendFails && savesFail ? 0 : 1);
      expect(bridge.names().filter((name) => name.endsWith("_quit"))).toEqual(quit);
      if (!form) {
        expect(screen.queryByTestId("compose")).toBeNull();
        return;
      }
      // On screen as after any failed send: the message in its form, with the failure's text.
      expect(screen.getByTestId("compose").getAttribute("data-error")).toBe("Load failed");
      expect(initialOfForm()).toMatchObject({ to: "a@b.c", subject: "Hi", body: "Body" });
      expect(toastText()).toBe("Couldn't send the message");
      if (savesFail) {
        // The hold's save, the send's own try for a draft and the quit's last save.
        expect(callsOf("createDraft")).toHaveLength(3);
        // A later close asks again; once saves go through, the quit goes ahead.
        setDraftSaveFailure(undefined);
        act(() => bridge.emit("quit-requested", null));
        await settle();
        expect(bridge.names().filter((name) => name.endsWith("_quit"))).toEqual([...quit, "release_quit", "release_quit"]);
      }
    });
  });

  it("a quit called off by a reply left unsaved in another thread shows that thread with the reply in its box", async () => {
    const { bridge } = mount();
    await act(async () => {});
    key("j");
    key("j");
    key("Enter");
    fireEvent.click(screen.getByRole("button", { name: "Leave reply" }));
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.queryByTestId("reader")).toBeNull();
    act(() => bridge.emit("quit-requested", null));
    await settle();
    expect(bridge.names().filter((name) => name.endsWith("_quit"))).toEqual(["hold_quit", "resume_after_quit"]);
    const reader = screen.getByTestId("reader");
    expect([reader.textContent?.startsWith("c"), reader.getAttribute("data-reply"), reader.getAttribute("data-reply-text")]).toEqual([true, "sender", "Typed offline"]);
  });

  it("opens the thread a notification names over an open palette, selecting its row", async () => {
    const { callsOf, bridge } = mount();
    await act(async () => {});
    key("k", { ctrlKey: true });
    expect(screen.queryByTestId("palette")).not.toBeNull();
    act(() => bridge.emit("notification-activated", { threadId: "c" }));
    expect(screen.queryByTestId("palette")).toBeNull();
    expect(screen.getByTestId("reader").textContent).toContain("c");
    expect(selectedIds()).toEqual(["c"]);
    expect(callsOf("markAsRead")).toEqual([["markAsRead", "c"]]);
    act(() => bridge.emit("notification-activated", { threadId: null }));
    expect(screen.queryByTestId("reader")).toBeNull();
  });

  it("disposes the store when the view goes", () => {
    const { callsOf, unmount } = mount();
    unmount();
    expect(callsOf("dispose")).toHaveLength(1);
  });

  it("draws only the new row when a refresh puts a thread above 2,000 rows, the selection staying on its place", async () => {
    const rows = Array.from({ length: 2000 }, (_, i) => row(`t${i}`));
    const { threads } = mount(rows);
    key("j");
    dates.formatted = 0;
    act(() => {
      threads.value = [row("new"), ...rows];
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    // The new row, and the two rows the selection moved between (it keeps its index here).
    expect(dates.formatted / 2).toBeLessThanOrEqual(3);
    expect(rowIds().slice(0, 3)).toEqual(["new", "t0", "t1"]);
  });

  it("redraws only the two rows whose selection changed when j moves among 2,000 rows", async () => {
    mount(Array.from({ length: 2000 }, (_, i) => row(`t${i}`)));
    key("j");
    const list = document.querySelector(".thread-list")!;
    const touched = new Set<Node>();
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        // The list names the selected row as its active descendant.
        if (record.target === list && record.attributeName === "aria-activedescendant") continue;
        let node: Node | null = record.target;
        while (node && !(node instanceof HTMLElement && node.classList.contains("thread-row"))) node = node.parentNode;
        touched.add(node ?? record.target);
      }
    });
    observer.observe(list, { subtree: true, attributes: true, childList: true, characterData: true });
    key("j");
    await new Promise((resolve) => setTimeout(resolve, 0));
    observer.disconnect();
    expect([...touched].map((node) => (node as HTMLElement).getAttribute("data-thread-id")).sort()).toEqual(["t1", "t2"]);
    expect(activeRow()?.getAttribute("data-thread-id")).toBe("t2");
  });

  it("appends a page in view by adding only its rows, in groups of ten, and keeps every row it had", async () => {
    const { threads } = mount(Array.from({ length: 215 }, (_, i) => row(`t${i}`)));
    await showRows(200);
    const before = [...document.querySelectorAll(".thread-row")];
    const list = document.querySelector(".thread-list")!;
    const added: string[] = [];
    const removed: Node[] = [];
    const note = (records: MutationRecord[]) => {
      for (const record of records) {
        for (const node of record.addedNodes) added.push((node as HTMLElement).getAttribute("data-thread-id") ?? "group");
        removed.push(...record.removedNodes);
      }
    };
    const observer = new MutationObserver(note);
    observer.observe(list, { subtree: true, childList: true });
    act(() => {
      threads.value = [...threads.value, ...Array.from({ length: 50 }, (_, i) => row(`t${215 + i}`))];
    });
    note(observer.takeRecords());
    observer.disconnect();
    expect(removed).toEqual([]);
    // Five rows fill the last group; the other 45 come in new groups.
    expect(added.filter((id) => id !== "group")).toEqual(Array.from({ length: 5 }, (_, i) => `t${215 + i}`));
    expect(added.filter((id) => id === "group")).toHaveLength(5);
    expect([...document.querySelectorAll(".thread-row")].slice(0, before.length)).toEqual(before);
    // The selected row's group, then every group within fifty rows of the view (rows 150-265).
    expect(drawnGroupSizes()).toEqual([10, ...Array(11).fill(10), 5]);
    expect(rowIds().slice(10)).toEqual(range(150, 265).map((i) => `t${i}`));
    expect(document.querySelector<HTMLElement>(".thread-gap")!.dataset.rows).toBe("140");
  });

  it("draws only the groups near the view of 2,000 rows, the others standing as gaps of their height", async () => {
    mount(Array.from({ length: 2000 }, (_, i) => row(`t${i}`)));
    // Before the list is laid out: the first page's rows.
    expect(drawnGroupSizes()).toEqual(Array(6).fill(10));
    await showRows(1000);
    // The groups of the rows in view and fifty on either side, and the selected row's (the first).
    expect(rowIds().map((id) => Number(id!.slice(1)))).toEqual([...range(0, 10), ...range(950, 1070)]);
    const gaps = [...document.querySelectorAll<HTMLElement>(".thread-gap")].map((gap) => [gap.dataset.rows, gap.style.height]);
    expect(gaps).toEqual([
      ["940", "37600px"],
      ["930", "37200px"],
    ]);
    const option = screen.getAllByRole("option").find((element) => element.getAttribute("data-thread-id") === "t1000")!;
    expect([option.getAttribute("aria-posinset"), option.getAttribute("aria-setsize")]).toEqual(["1001", "2000"]);
  });

  it("draws, focuses and numbers the selected row wherever the keys take it", async () => {
    mount(Array.from({ length: 2000 }, (_, i) => row(`t${i}`)));
    await showRows(1500);
    for (let i = 0; i < 120; i++) key("j", {}, document.activeElement ?? document.body);
    await settle();
    expect(selectedIds()).toEqual(["t120"]);
    const selected = document.querySelector(".thread-row.selected")!;
    expect(activeRow()).toBe(selected);
    expect(selected.getAttribute("aria-posinset")).toBe("121");
    expect(document.querySelectorAll(".thread-row").length).toBeLessThanOrEqual(250);
  });

  it("picks threads far from the drawn rows with x, Shift+J and select all, and the rows drawn later show it", async () => {
    const { callsOf } = mount(Array.from({ length: 2000 }, (_, i) => row(`t${i}`)));
    await showRows(1500);
    const target = () => document.activeElement ?? document.body;
    key("x", {}, target());
    key("J", { shiftKey: true }, target());
    expect([...document.querySelectorAll(".thread-row.checked")].map((element) => element.getAttribute("data-thread-id"))).toEqual(["t0", "t1"]);
    key("*", {}, target());
    key("a", {}, target());
    await settle();
    const drawn = document.querySelectorAll(".thread-row");
    expect(document.querySelectorAll(".thread-row.checked").length).toBe(drawn.length);
    await showRows(700);
    expect(document.querySelector('.thread-row[data-thread-id="t710"]')!.classList.contains("checked")).toBe(true);
    key("U", { shiftKey: true }, target());
    const [[, ids]] = callsOf("changeLabels") as [string, string][];
    expect(ids.split(",")).toHaveLength(2000);
  });

  it("draws a screen of rows in its first frame and the others after it, keys typed meanwhile acting on the rows shown", async () => {
    const unmount = mountOutsideAct(Array.from({ length: 60 }, (_, i) => `t${i}`), ALL_VIEWS);
    const screenRows = firstScreenRows(40, 0, window.innerHeight);
    expect(rowIds()).toEqual(range(0, screenRows).map((i) => `t${i}`));
    expect(document.querySelector<HTMLElement>(".thread-gap")!.dataset.rows).toBe(String(60 - screenRows));
    expect(document.querySelector(".thread-row:last-child")!.getAttribute("aria-setsize")).toBe("60");
    for (let i = 0; i < screenRows + 5; i++) document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "j", bubbles: true, cancelable: true }));
    for (let i = 0; i < 5; i++) await Promise.resolve();
    expect(selectedIds()).toEqual([`t${screenRows + 5}`]);
    expect(activeRow()).toBe(document.querySelector(".thread-row.selected"));
    await settle();
    expect(rowIds()).toEqual(range(0, 60).map((i) => `t${i}`));
    expect(document.querySelector(".thread-gap")).toBeNull();
    expect(selectedIds()).toEqual([`t${screenRows + 5}`]);
    unmount();
  });
});

/** Mounts the view outside act, so that effects wait for the frame as in the web view; gives the unmount. */
function mountOutsideAct(ids: string[], views: MailboxViews): () => void {
  const fake = fakeStore(ids.map((id) => row(id)));
  const world = fakeServices({ store: fake.store, views });
  const root = document.createElement("div");
  document.body.append(root);
  preactRender(
    <ServicesContext.Provider value={world.services}>
      <MailboxView onLogout={vi.fn()} />
    </ServicesContext.Provider>,
    root,
  );
  return () => {
    preactRender(null, root);
    root.remove();
  };
}

/** Scrolls the list (600 px high, rows of 40 px) so that row `index` is at its top, and lets the list follow. */
async function showRows(index: number): Promise<void> {
  const list = document.querySelector(".thread-list") as HTMLElement;
  Object.defineProperty(list, "clientHeight", { value: 600, configurable: true });
  await act(async () => {
    list.scrollTop = index * 40;
    fireEvent.scroll(list);
    await new Promise((resolve) => requestAnimationFrame(resolve));
  });
}

const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);
const drawnGroupSizes = () => [...document.querySelectorAll(".thread-group")].map((group) => group.children.length);

describe("MailboxView mailto: links", () => {
  const initialOf = () => JSON.parse(screen.getByTestId("compose").getAttribute("data-initial")!) as unknown;
  async function answerTake(bridge: ReturnType<typeof mount>["bridge"], link: string | null) {
    await act(async () => {
      bridge.answer("take_mailto_link", link);
      await Promise.resolve();
    });
  }
  const settle = () => act(async () => void (await Promise.resolve()));

  it("opens the form filled in from the link that waited for the signed-in screen", async () => {
    const { bridge } = mount();
    await settle();
    expect(bridge.handlers.get("mailto-link")?.size).toBe(1);
    await answerTake(bridge, "mailto:ada@example.org?subject=Hi&cc=bob@example.org&from=evil@example.org");
    expect(initialOf()).toEqual({ to: "ada@example.org", cc: "bob@example.org", bcc: "", subject: "Hi", body: "" });
  });

  it("takes a link that arrives later, and a second one replaces a clean form", async () => {
    const { bridge, confirmations } = mount();
    await settle();
    await answerTake(bridge, null);
    expect(screen.queryByTestId("compose")).toBeNull();
    act(() => bridge.emit("mailto-link", null));
    await answerTake(bridge, "mailto:one@example.org");
    expect(initialOf()).toMatchObject({ to: "one@example.org" });
    act(() => bridge.emit("mailto-link", null));
    await answerTake(bridge, "mailto:two@example.org");
    expect(initialOf()).toMatchObject({ to: "two@example.org" });
    expect(confirmations).toEqual([]);
  });

  it("asks before a link replaces a draft, and keeps the draft when declined", async () => {
    const { bridge, confirmations, setConfirmAnswer } = mount();
    await settle();
    await answerTake(bridge, null);
    fireEvent.click(screen.getByRole("button", { name: "Compose" }));
    fireEvent.input(screen.getByLabelText("To"), { target: { value: "draft@example.org" } });
    setConfirmAnswer(false);
    act(() => bridge.emit("mailto-link", null));
    await answerTake(bridge, "mailto:link@example.org");
    expect(confirmations).toEqual([DISCARD_DRAFT_QUESTION]);
    expect((screen.getByLabelText("To") as HTMLInputElement).value).toBe("draft@example.org");
    expect(initialOf()).toBeNull();
  });

  it("ignores what is no mailto: link", async () => {
    const { bridge } = mount();
    await settle();
    await answerTake(bridge, "https://example.org/");
    expect(screen.queryByTestId("compose")).toBeNull();
  });
});

describe("MailboxView zoom keys", () => {
  it("steps the zoom with Ctrl+=, Ctrl++, Ctrl+- and Ctrl+0, also in a text field and over the palette, and stores it", () => {
    const { storage } = mount();
    const zoom = () => (JSON.parse(storage.getItem("inbox-settings") ?? "{}") as { zoom?: number }).zoom;
    key("=", { ctrlKey: true });
    expect(zoom()).toBe(110);
    key("+", { ctrlKey: true, shiftKey: true });
    expect(zoom()).toBe(125);
    key("-", { ctrlKey: true });
    expect(zoom()).toBe(110);
    key("=");
    expect(zoom()).toBe(110);
    fireEvent.click(screen.getByRole("button", { name: "Compose" }));
    key("-", { ctrlKey: true }, screen.getByLabelText("To"));
    expect(zoom()).toBe(100);
    key("k", { ctrlKey: true });
    key("-", { ctrlKey: true });
    expect(zoom()).toBe(90);
    key("0", { ctrlKey: true });
    expect(zoom()).toBe(100);
  });
});

describe("MailboxView accessibility", () => {
  it("is a listbox whose options carry the selection, their states and the focus", () => {
    mount([row("a", { unread: true, subject: "Lunch" }), row("b", { starred: true }), row("c", { unread: true, starred: true })]);
    const list = screen.getByRole("listbox", { name: "Inbox" });
    const options = screen.getAllByRole("option");
    expect(options.map((option) => option.getAttribute("aria-selected"))).toEqual(["true", "false", "false"]);
    expect(options[0].getAttribute("aria-label")).toMatch(/^Unread, Sender a, Lunch, Snippet a, /);
    expect(options[1].getAttribute("aria-label")).toMatch(/^Starred, Sender b, /);
    expect(options[2].getAttribute("aria-label")).toMatch(/^Unread, Starred, Sender c, /);
    expect(document.activeElement).toBe(list);
    expect(activeRow()).toBe(options[0]);
    key("j", {}, document.activeElement!);
    expect(screen.getAllByRole("option").map((option) => option.getAttribute("aria-selected"))).toEqual(["false", "true", "false"]);
    expect(activeRow()).toBe(options[1]);
  });

  it("leaves the focus in a field or the sidebar where the user put it", () => {
    mount();
    const inbox = screen.getByRole("button", { name: "Inbox" });
    inbox.focus();
    key("j", {}, inbox);
    expect(selectedIds()).toEqual(["b"]);
    expect(document.activeElement).toBe(inbox);
    expect(inbox.getAttribute("aria-current")).toBe("page");
  });

  it("moves the focus to the row that takes the place of an archived one", async () => {
    mount();
    key("j", {}, document.activeElement!);
    key("e", {}, document.activeElement!);
    await act(async () => void (await Promise.resolve()));
    expect(selectedIds()).toEqual(["c"]);
    expect(activeRow()?.getAttribute("data-thread-id")).toBe("c");
  });
});

describe("MailboxView palette in the document", () => {
  const closedPalette = () => document.querySelector("[data-testid=palette-closed]");
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("puts the palette there, closed, once the start is over, and keeps it there after it closes", async () => {
    mount();
    expect(closedPalette()).toBeNull();
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    expect(closedPalette()).not.toBeNull();
    key("k", { ctrlKey: true });
    expect(screen.getByTestId("palette")).toBeTruthy();
    key("Escape", {}, document.activeElement!);
    expect(closedPalette()).not.toBeNull();
  });

  it("draws the palette at once when it opens before the start is over", () => {
    mount();
    key("k", { ctrlKey: true });
    expect(screen.getByTestId("palette")).toBeTruthy();
  });
});

describe("MailboxView overlays in their first frame", () => {
  const REAL_OVERLAYS: MailboxViews = { ...ALL_VIEWS, SearchOverlay, CommandPalette };
  const isInert = (selector: string) => document.querySelector(selector)!.closest(".inert-part")!.hasAttribute("inert");
  const listHidden = () => document.querySelector(".thread-list")!.getAttribute("aria-hidden") === "true";
  const dimmed = () => document.querySelector(".floating-dimming") !== null;
  // The palette's panel stays in the document, hidden, while closed.
  const panel = () => document.querySelector<HTMLElement>("[role=dialog]:not([aria-hidden=true])");
  const press = (key: string, init: KeyboardEventInit = {}) =>
    document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  const microtasks = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  // Preact runs the effects of a render outside act after the next animation frame.
  // Three animation frames, each followed by the tasks queued in it: effects that
  // wait for a frame, and the render they ask for, have run by then, however slow the machine.
  const nextFrame = () =>
    act(async () => {
      for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    });


  it.each([
    ["search", "/", {}, "Search", "Search emails...", "zanz", "zanz"],
    ["the palette", "k", { ctrlKey: true }, "Command palette", "Type a command...", "tr", "tr"],
  ])(
    "draws the panel of %s alone, then the dimming, its shadow, the cover and the field's focus, keys typed meanwhile going into the field",
    async (_, openKey, init, label, placeholder, typed, value) => {
      const unmount = mountOutsideAct(["a", "b", "c"], REAL_OVERLAYS);
      await settle();
      press(openKey, init);
      await microtasks();
      expect(panel()?.getAttribute("aria-label")).toBe(label);
      expect(panel()!.style.boxShadow).toBe("none");
      expect(dimmed()).toBe(false);
      expect(isInert(".sidebar")).toBe(false);
      expect(listHidden()).toBe(false);
      const field = document.querySelector<HTMLInputElement>(`input[placeholder='${placeholder}']`)!;
      expect(document.activeElement).not.toBe(field);
      for (const letter of typed) press(letter);
      await nextFrame();
      expect(document.activeElement).toBe(field);
      expect(field.value).toBe(value);
      expect(dimmed()).toBe(true);
      expect(panel()!.style.boxShadow).toBe("0 16px 48px rgba(0, 0, 0, 0.3)");
      expect(isInert(".sidebar")).toBe(true);
      expect(listHidden()).toBe(true);
      // Closing uncovers the screen in the same render; the list takes the focus back.
      press("Escape");
      await microtasks();
      expect(panel()).toBeNull();
      expect(isInert(".sidebar")).toBe(false);
      expect(listHidden()).toBe(false);
      await nextFrame();
      expect(document.activeElement).toBe(document.querySelector(".thread-list"));
      unmount();
    },
  );

  it.each([
    ["l", "Label as..."],
    ["v", "Move to..."],
  ])("types the name typed right after %s into the label picker's field, its first letter included", async (openKey, placeholder) => {
    const unmount = mountOutsideAct(["a", "b", "c"], REAL_OVERLAYS);
    await settle();
    for (const letter of [openKey, ..."rec"]) press(letter);
    await nextFrame();
    const field = document.querySelector<HTMLInputElement>(`input[placeholder='${placeholder}']`)!;
    expect(document.activeElement).toBe(field);
    expect(field.value).toBe("rec");
    press("Escape");
    await nextFrame();
    expect(document.querySelector("[data-testid=label-picker]")).toBeNull();
    unmount();
  });

  it("runs Escape typed before the first frame, and covers the screen again on the next opening", async () => {
    const unmount = mountOutsideAct(["a", "b", "c"], REAL_OVERLAYS);
    await settle();
    press("/");
    press("Escape");
    await microtasks();
    expect(panel()).toBeNull();
    await nextFrame();
    expect(isInert(".sidebar")).toBe(false);
    expect(listHidden()).toBe(false);
    press("/");
    await microtasks();
    expect(panel()).not.toBeNull();
    expect(listHidden()).toBe(false);
    await nextFrame();
    expect(listHidden()).toBe(true);
    expect(dimmed()).toBe(true);
    unmount();
  });
});
