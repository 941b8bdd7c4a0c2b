// Scroll anchoring for the thread list. WebKit does not anchor scrolling by
// itself, so when a refresh inserts (or removes) rows above the ones in view
// while the list is scrolled down, the list moves its scroll offset by as much
// as the first row in view moved: what the user reads stays where it was. At
// the very top nothing is anchored, so a new thread simply appears there.
import type { RefObject } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";

interface Anchor {
  id: string;
  /** Distance of the row's top from the list's top edge, in pixels. */
  offset: number;
}

function rowSelector(id: string): string {
  return `[data-thread-id="${id.replace(/["\\]/g, "\\$&")}"]`;
}

/** The first of `elements` whose bottom is below `top`; found by halving, as they are in order. */
function firstBelow(elements: HTMLCollection, top: number): Element | undefined {
  let low = 0;
  let high = elements.length - 1;
  let found: Element | undefined;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (elements[middle].getBoundingClientRect().bottom > top) {
      found = elements[middle];
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return found;
}

/** The first row in view; rows may sit in groups, which are searched first. */
function firstRowInView(list: HTMLElement): Anchor | null {
  if (list.scrollTop <= 0) return null;
  const top = list.getBoundingClientRect().top;
  let found = firstBelow(list.children, top);
  if (found?.classList.contains("thread-group")) found = firstBelow(found.children, top);
  const id = found?.getAttribute("data-thread-id");
  if (!found || !id) return null;
  return { id, offset: found.getBoundingClientRect().top - top };
}

/** True when `rows` holds every one of `before` in its place: rows were only added after them. */
function onlyAppended(before: readonly unknown[], rows: readonly unknown[]): boolean {
  return before.length <= rows.length && before.every((row, i) => row === rows[i]);
}

/** Keeps the first row in view in place across changes of `rows` while `active`. */
export function useScrollAnchor(list: RefObject<HTMLElement>, rows: readonly unknown[], active: boolean): void {
  const seen = useRef(rows);
  const anchor = useRef<Anchor | null>(null);
  if (seen.current !== rows) {
    // Taken while rendering, before the new rows reach the document. Rows added
    // after the last one (a further page) move none of those before them.
    const moving = active && list.current !== null && !onlyAppended(seen.current, rows);
    anchor.current = moving ? firstRowInView(list.current!) : null;
    seen.current = rows;
  }
  useLayoutEffect(() => {
    const taken = anchor.current;
    anchor.current = null;
    const element = list.current;
    if (!taken || !element) return;
    const row = element.querySelector(rowSelector(taken.id));
    if (!row) return;
    const shift = row.getBoundingClientRect().top - element.getBoundingClientRect().top - taken.offset;
    if (shift !== 0) element.scrollTop += shift;
  }, [rows]);
}
