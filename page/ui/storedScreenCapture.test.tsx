import { render } from "preact";
import type { Signal } from "@preact/signals";
import { MailboxView } from "./MailboxView";
import { ServicesContext } from "./services";
import type { MailboxViews } from "./mailboxViews";
import type { ThreadReaderProps } from "./reader/ThreadReader";
import { fakeServices, fakeStore, MemoryStorage, row } from "../testing/serviceDoubles";
import { FIRST_SCREEN_KEY, firstScreenText } from "../data/firstScreenCache";
import type { ThreadSummary } from "../data/threadListStore";
import { allowedMarkup, drawStoredScreen, parseStoredScreen, STORED_SCREEN_KEY } from "../boot/storedScreen";
import { cutToFirstRows, startScreenMarkup } from "./storedScreenCapture";
import { firstScreenRows } from "./listWindow";
import { holdEarlyKeys, releaseEarlyKeys } from "../boot/earlyKeys";

const Reader = ({ threadId }: ThreadReaderProps) => <div data-testid="reader">{threadId}</div>;
const Compose = () => <div data-testid="compose" />;
const VIEWS: MailboxViews = { ThreadReader: Reader, ComposeForm: Compose, SearchOverlay: () => null, CommandPalette: () => null };

const ROWS = Array.from({ length: 30 }, (_, i) => row(`t${i}`, { unread: i % 3 === 0, starred: i === 4 }));

/** After the next frame and the tasks it queued, as the web view runs them. */
const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
async function frames(count = 4): Promise<void> {
  for (let i = 0; i < count; i++) await nextFrame();
}

interface Start {
  root: HTMLElement;
  fake: ReturnType<typeof fakeStore>;
  stop: () => void;
}

/** One start of the signed-in screen on `storage`, rendered outside act (effects wait for the frame, as in the web view). */
function start(storage: MemoryStorage, rows: readonly ThreadSummary[] = ROWS, root = document.createElement("div")): Start {
  const fake = fakeStore(rows);
  const world = fakeServices({ store: fake.store, views: VIEWS, storage });
  if (!root.isConnected) document.body.append(root);
  render(
    <ServicesContext.Provider value={world.services}>
      <MailboxView onLogout={vi.fn()} />
    </ServicesContext.Provider>,
    root,
  );
  return {
    root,
    fake,
    stop: () => {
      render(null, root);
      root.remove();
    },
  };
}

/** A session that has been running: its labels, profile and counts are in. */
function runningSession(storage: MemoryStorage): Start {
  const session = start(storage);
  session.fake.labels.value = [{ id: "Label_1", name: "Receipts", type: "user" }];
  session.fake.profile.value = { name: "Robin Ashdown", email: "robin@example.org", picture: "" };
  (session.fake.store.unreadCounts as Signal<ReadonlyMap<string, number>>).value = new Map([["INBOX", 10]]);
  return session;
}

function storedRows(rows: readonly ThreadSummary[] = ROWS): MemoryStorage {
  const storage = new MemoryStorage();
  storage.setItem(FIRST_SCREEN_KEY, firstScreenText(rows));
  return storage;
}

/** The element tree as tag, attributes (in any order) and text: what is drawn, not how it was written. */
function shape(node: Node): unknown {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent;
  const element = node as Element;
  const attributes = [...element.attributes].map((attribute) => `${attribute.name}=${attribute.value}`).sort();
  return [element.localName, attributes, [...element.childNodes].map(shape)];
}

const rowIds = (root: Element) => [...root.querySelectorAll(".thread-row")].map((element) => element.getAttribute("data-thread-id"));
const selectedIds = (root: Element) =>
  [...root.querySelectorAll(".thread-row.selected")].map((element) => element.getAttribute("data-thread-id"));

afterEach(() => releaseEarlyKeys(window));

describe("the stored first screen", () => {
  it("leaves out a panel kept hidden in the document (the closed palette), which a start does not draw", () => {
    const mailbox = document.createElement("div");
    mailbox.className = "mailbox";
    mailbox.innerHTML =
      '<nav class="sidebar"></nav><main class="main-column"><div class="list-header"></div><div class="thread-list"></div></main>' +
      '<div class="floating-overlay"><div role="dialog" aria-hidden="true" style="visibility: hidden;"><input placeholder="Type a command..."></div></div>';
    const html = startScreenMarkup(mailbox, { sidebar: () => <nav class="sidebar" />, header: () => <div class="list-header" /> })!;
    expect(html).not.toContain("floating-overlay");
    expect(html).toContain("thread-list");
    expect(allowedMarkup(document, html)).toBeDefined();
  });

  it("is kept as a start draws the stored rows: no labels, profile or counts of the running session", async () => {
    const storage = storedRows();
    const running = runningSession(storage);
    await frames();
    const kept = parseStoredScreen(storage.getItem(STORED_SCREEN_KEY));
    running.stop();
    expect(kept?.rows).toBe(firstScreenText(ROWS));
    expect(kept?.html).not.toContain("Receipts");
    expect(kept?.html).not.toContain("robin@example.org");

    // What a start without it draws in its first render, from the stored rows.
    const fresh = start(new MemoryStorage());
    const freshShape = shape(fresh.root.firstElementChild!);
    const freshRows = rowIds(fresh.root);
    fresh.stop();

    const root = document.createElement("div");
    document.body.append(root);
    expect(drawStoredScreen(root, { storage, signedIn: true, prefersDark: true })).toBe(true);
    expect(rowIds(root).slice(0, freshRows.length)).toEqual(freshRows);
    expect(selectedIds(root)).toEqual(["t0"]);
    const sidebar = root.querySelector(".sidebar");
    const list = root.querySelector(".thread-list");
    const row = root.querySelector('[data-thread-id="t0"]');

    // The page's first render takes the drawn screen over in place and ends as a start without it.
    const page = start(storage, ROWS, root);
    expect(shape(root.firstElementChild!)).toEqual(freshShape);
    expect(root.querySelector(".sidebar")).toBe(sidebar);
    expect(root.querySelector(".thread-list")).toBe(list);
    expect(root.querySelector('[data-thread-id="t0"]')).toBe(row);
    expect(document.activeElement).toBe(list);
    await frames();
    expect(rowIds(root)).toEqual(ROWS.map((thread) => thread.id));
    page.stop();
  });

  it("takes the keys typed while it showed, in order, once the page's key handling is bound", async () => {
    const storage = storedRows();
    const running = start(storage);
    await frames();
    running.stop();

    const root = document.createElement("div");
    document.body.append(root);
    holdEarlyKeys(window);
    expect(drawStoredScreen(root, { storage, signedIn: true, prefersDark: true })).toBe(true);
    for (const key of ["j", "j", "e", "j", "Enter"]) {
      document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    }
    // Nothing acts on the drawn screen meanwhile.
    expect(selectedIds(root)).toEqual(["t0"]);

    const page = start(storage, ROWS, root);
    releaseEarlyKeys(window);
    await frames();
    expect(page.fake.calls).toContainEqual(["archiveThread", "t2"]);
    expect(rowIds(root)).not.toContain("t2");
    expect(selectedIds(root)).toEqual(["t4"]);
    expect(root.querySelector('[data-testid="reader"]')?.textContent).toBe("t4");
    page.stop();
  });

  it.each<[string, (session: Start) => void]>([
    ["the selection moved", () => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "j", bubbles: true }))],
    ["a thread is open", () => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }))],
    ["a row is picked", () => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "x", bubbles: true }))],
    ["another label shows", (session) => (session.fake.activeLabel.value = "STARRED")],
    ["the rows differ from the stored ones", (session) => (session.fake.threads.value = ROWS.slice(1))],
  ])("is not kept while %s", async (_case, change) => {
    const storage = storedRows();
    const session = start(storage);
    change(session);
    await frames();
    expect(storage.getItem(STORED_SCREEN_KEY)).toBeNull();
    session.stop();
  });

  it("is kept once the screen is back in the start state", async () => {
    const storage = storedRows();
    const session = start(storage);
    const press = (key: string) => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    press("j");
    await frames();
    expect(storage.getItem(STORED_SCREEN_KEY)).toBeNull();
    press("k");
    await frames();
    expect(parseStoredScreen(storage.getItem(STORED_SCREEN_KEY))?.rows).toBe(firstScreenText(ROWS));
    session.stop();
  });

  it("holds a screen of rows of the display's height and one gap of the others' height, and a start still ends with them all", async () => {
    const rows = Array.from({ length: 60 }, (_, i) => row(`t${i}`));
    const storage = storedRows(rows);
    const running = start(storage, rows);
    await frames();
    running.stop();
    const html = parseStoredScreen(storage.getItem(STORED_SCREEN_KEY))!.html;
    const shown = firstScreenRows(40, 0, Math.max(window.innerHeight, window.screen.availHeight));
    expect(shown).toBeLessThan(50);

    const root = document.createElement("div");
    document.body.append(root);
    expect(drawStoredScreen(root, { storage, signedIn: true, prefersDark: false })).toBe(true);
    expect(html).toContain("thread-gap");
    expect(rowIds(root)).toEqual(rows.slice(0, shown).map((thread) => thread.id));
    expect(root.querySelector(".thread-gap")?.getAttribute("data-rows")).toBe(String(60 - shown));
    expect(root.querySelector(".thread-row")?.getAttribute("aria-setsize")).toBe("60");

    const page = start(storage, rows, root);
    await frames();
    expect(rowIds(root)).toEqual(rows.map((thread) => thread.id));
    expect(root.querySelector(".thread-gap")).toBeNull();
    page.stop();
  });
});

describe("cutting the kept list to its first rows", () => {
  /** A list of groups ("g:N" rows each) and gaps ("gap:N"), as the list draws them. */
  function list(pieces: string[]): HTMLElement {
    const element = document.createElement("div");
    let next = 0;
    for (const piece of pieces) {
      const [kind, count] = piece.split(":");
      if (kind === "gap") {
        element.insertAdjacentHTML("beforeend", `<div class="thread-gap" role="none" data-rows="${count}" style="height: ${Number(count) * 40}px;"></div>`);
        next += Number(count);
        continue;
      }
      const group = document.createElement("div");
      group.className = "thread-group";
      group.style.containIntrinsicHeight = `auto ${Number(count) * 40}px`;
      for (let i = 0; i < Number(count); i++) group.insertAdjacentHTML("beforeend", `<div class="thread-row" data-thread-id="t${next++}"></div>`);
      element.append(group);
    }
    return element;
  }
  /** The list as pieces again, with each group's intrinsic height and each gap's height. */
  function pieces(element: HTMLElement): string[] {
    return [...element.children].map((child) =>
      child.classList.contains("thread-gap")
        ? `gap:${(child as HTMLElement).dataset.rows} ${(child as HTMLElement).style.height}`
        : `g:${child.children.length} ${(child as HTMLElement).style.containIntrinsicHeight}`,
    );
  }

  it.each<[string, string[], number, string[]]>([
    ["within the first group", ["g:50", "g:10"], 28, ["g:28 auto 1120px", "gap:32 1280px"]],
    ["across two groups", ["g:50", "g:10"], 55, ["g:50 auto 2000px", "g:5 auto 200px", "gap:5 200px"]],
    ["exactly one group", ["g:50", "g:10"], 50, ["g:50 auto 2000px", "gap:10 400px"]],
    ["more than the list holds", ["g:30"], 40, ["g:30 auto 1200px"]],
    ["a gap already after the drawn groups", ["g:50", "gap:100"], 20, ["g:20 auto 800px", "gap:130 5200px"]],
  ])("%s", (_case, before, keep, after) => {
    const element = list(before);
    const ids = [...element.querySelectorAll(".thread-row")].slice(0, keep).map((r) => r.getAttribute("data-thread-id"));
    cutToFirstRows(element, keep, 40);
    expect(pieces(element)).toEqual(after);
    expect([...element.querySelectorAll(".thread-row")].map((r) => r.getAttribute("data-thread-id"))).toEqual(ids);
  });
});
