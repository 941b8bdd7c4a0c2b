// Keeps the markup of the Inbox's first screen for the next start's first
// frame (see boot/storedScreen): the screen as a start draws it from the stored
// rows, taken from the screen itself whenever it shows exactly those rows in
// the state a start opens in. The sidebar and the list header are drawn as a
// start draws them (no labels, profile or counts yet: the start fetches them),
// so that the page's first render finds the same screen and changes nothing.
// It holds a screen of rows, as a start's first frame draws them, and a gap for
// the rest: every row in it is styled and laid out before that frame.
import { type ComponentChild, h, render, type VNode } from "preact";
import { effect } from "@preact/signals";
import { FIRST_SCREEN_KEY, firstScreenText, type FirstScreenStorage } from "../data/firstScreenCache";
import { PAGE_SIZE } from "../data/threadListStore";
import { parseStoredScreen, STORED_SCREEN_KEY, storedScreenText } from "../boot/storedScreen";
import { firstScreenRows } from "./listWindow";
import { ROW_HEIGHT_PX, ThreadGap } from "./ThreadRowGroup";
import type { MailboxModel } from "./mailboxModel";
import type { MailboxStore } from "./services";

/** The parts a start draws otherwise than a running session: its sidebar and its list header. */
export interface StartParts {
  sidebar: () => VNode;
  header: () => VNode;
}

/** The screen shows what a start opens with: the Inbox's list at its top, the first row selected, nothing over it. */
export function atStartState(model: MailboxModel, store: MailboxStore): boolean {
  const { triage } = model;
  return (
    store.activeLabel.value === "INBOX" &&
    model.mainContent.value === "list" &&
    model.selectedIndex.value === 0 &&
    !model.searchOpen.value &&
    !model.paletteOpen.value &&
    triage.picker.value === null &&
    !triage.shortcutsOpen.value &&
    triage.checked.value.size === 0 &&
    triage.history.toast.value === null &&
    !store.loading.value &&
    !store.loadingMore.value &&
    store.error.value === null &&
    model.listScrollTop() === 0
  );
}

function markupOf(node: ComponentChild): string {
  const holder = document.createElement("div");
  render(node, holder);
  const html = holder.innerHTML;
  render(null, holder);
  return html;
}

/**
 * Leaves the first `keep` rows of the list in their groups and one gap of the
 * others' height after them, as the list's first frame draws it: the cut group
 * sized for the rows it keeps, the groups after it gone.
 */
export function cutToFirstRows(list: Element, keep: number, rowHeight: number): void {
  let kept = 0;
  let hidden = 0;
  for (const child of [...list.children]) {
    if (child.classList.contains("thread-gap")) {
      hidden += Number((child as HTMLElement).dataset.rows) || 0;
      child.remove();
      continue;
    }
    if (!child.classList.contains("thread-group")) continue;
    const rows = [...child.children];
    const left = Math.max(0, keep - kept);
    if (left === 0) {
      hidden += rows.length;
      child.remove();
      continue;
    }
    kept += Math.min(left, rows.length);
    if (left >= rows.length) continue;
    for (const row of rows.slice(left)) row.remove();
    hidden += rows.length - left;
    (child as HTMLElement).style.containIntrinsicHeight = `auto ${left * rowHeight}px`;
  }
  if (hidden > 0) list.insertAdjacentHTML("beforeend", markupOf(h(ThreadGap, { rows: hidden, rowHeight })));
}

/**
 * How many rows the kept screen holds: those a start's first frame draws in a
 * window of the display's height (a window opened taller than this one next
 * time still finds its rows drawn), never fewer than this window's.
 */
function keptRows(mailbox: HTMLElement): { rows: number; rowHeight: number } {
  const rowHeight = mailbox.querySelector(".thread-row")?.getBoundingClientRect().height || ROW_HEIGHT_PX;
  const height = Math.max(window.innerHeight, window.screen?.availHeight ?? 0);
  return { rows: firstScreenRows(rowHeight, 0, height), rowHeight };
}

/** The mailbox element's markup with the start's sidebar and list header in place of the running ones. */
export function startScreenMarkup(mailbox: HTMLElement, parts: StartParts): string | undefined {
  const copy = mailbox.cloneNode(true) as HTMLElement;
  const sidebar = copy.querySelector(".sidebar");
  const header = copy.querySelector(".list-header");
  if (!sidebar || !header || copy.querySelector(".column-cover")) return undefined;
  sidebar.outerHTML = markupOf(parts.sidebar());
  header.outerHTML = markupOf(parts.header());
  // A panel kept in the document while closed (the palette) is no part of what a start draws.
  for (const overlay of copy.querySelectorAll(".floating-overlay")) overlay.remove();
  const list = copy.querySelector(".thread-list");
  if (list) {
    const { rows, rowHeight } = keptRows(mailbox);
    cutToFirstRows(list, rows, rowHeight);
  }
  return copy.outerHTML;
}

export interface KeepDeps {
  model: MailboxModel;
  store: MailboxStore;
  storage: FirstScreenStorage | null;
  mailbox: () => HTMLElement | null;
  parts: StartParts;
}

/**
 * Takes the screen after the frame that drew a change, when it is in the start
 * state showing the stored rows and the screen of those rows is not kept yet. Soon rather than
 * once things settle: a write late in a session may not reach the disk before
 * the web view ends, and a screen kept with rows that are not the stored ones
 * is never drawn.
 */
export function keepStoredScreen({ model, store, storage, mailbox, parts }: KeepDeps): () => void {
  if (storage === null) return () => {};
  let frame: number | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // The rows whose screen is kept: a screen back in the start state with them is not taken again.
  let keptRows: string | null | undefined;
  const capture = () => {
    timer = undefined;
    const element = mailbox();
    const threads = store.threads.peek();
    if (element === null || threads.length > PAGE_SIZE || !atStartState(model, store)) return;
    try {
      const rows = storage.getItem(FIRST_SCREEN_KEY);
      // Only the rows the service confirmed, as stored: none changed here and not yet answered.
      if (rows === null || firstScreenText(threads) !== rows) return;
      keptRows ??= parseStoredScreen(storage.getItem(STORED_SCREEN_KEY))?.rows ?? null;
      if (keptRows === rows) return;
      const html = startScreenMarkup(element, parts);
      if (html === undefined) return;
      storage.setItem(STORED_SCREEN_KEY, storedScreenText({ rows, html }));
      keptRows = rows;
    } catch {
      // A full or refused storage: the next start draws from the stored rows alone.
    }
  };
  const stop = effect(() => {
    void store.threads.value;
    if (!atStartState(model, store) || frame !== undefined || timer !== undefined) return;
    frame = requestAnimationFrame(() => {
      frame = undefined;
      timer = setTimeout(capture, 0);
    });
  });
  return () => {
    stop();
    if (frame !== undefined) cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}
