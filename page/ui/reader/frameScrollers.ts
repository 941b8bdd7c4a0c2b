// The frames in the reader that scroll inside themselves (mails taller than
// the frame's cap), and the reader's scroll keys moving the message area and
// those frames as one page.
import type { ReaderScroll } from "../commands/registry";
import { scrolledTop, scrollThrough, type InnerScroll } from "./scrollThrough";

/** A frame document's scroll as the page knows it, and the way to move it. */
export interface FrameScroller {
  /** Where the frame's document is scrolled to, and how far it can go. */
  position(): { top: number; max: number };
  scrollTo(top: number): void;
}

// Kept by element, so a frame that leaves the page leaves no entry behind.
const scrollers = new WeakMap<Element, FrameScroller>();

/** Marks `frame` as scrolling inside itself, moved through `scroller`; null when it no longer does. */
export function setFrameScroller(frame: Element, scroller: FrameScroller | null): void {
  if (scroller === null) scrollers.delete(frame);
  else scrollers.set(frame, scroller);
}

/** Moves the reader's message area by key `how`, through the frames in it that scroll inside. */
export function scrollReaderArea(area: HTMLElement, how: ReaderScroll): void {
  const found = [...area.querySelectorAll("iframe")].flatMap((frame) => {
    const scroller = scrollers.get(frame);
    return scroller ? [{ frame, scroller }] : [];
  });
  if (found.length === 0) {
    area.scrollTop = scrolledTop(how, area.scrollTop, area.clientHeight, area.scrollHeight);
    return;
  }
  const view = area.getBoundingClientRect().top + area.clientTop;
  const frames: InnerScroll[] = found.map(({ frame, scroller }) => {
    const box = frame.getBoundingClientRect();
    return { offset: box.top - view + area.scrollTop, height: box.height, ...scroller.position() };
  });
  const place = scrollThrough(how, { top: area.scrollTop, clientHeight: area.clientHeight, scrollHeight: area.scrollHeight }, frames);
  area.scrollTop = place.areaTop;
  found.forEach(({ scroller }, index) => {
    if (place.innerTops[index] !== frames[index].top) scroller.scrollTo(place.innerTops[index]);
  });
}
