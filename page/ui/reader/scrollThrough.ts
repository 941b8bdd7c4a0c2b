// Where the reader's scroll keys take the message area and the frames that
// scroll inside it. A mail taller than its frame's cap scrolls inside the
// frame; the keys read it as one page: the area scrolls until the frame's
// bottom edge meets the view's, then the frame's document scrolls to its
// end, then the area goes on. Going up runs the same way back.
import type { ReaderScroll } from "../commands/registry";

export const LINE_SCROLL_PX = 40;

// Measured boxes come in fractions of a pixel; a scroll position this close
// to a frame's edge counts as on it.
const EDGE_SLACK_PX = 1;

/** Where a scroll key moves an area: a page keeps one line of the old view in sight. */
export function scrolledTop(how: ReaderScroll, top: number, clientHeight: number, scrollHeight: number): number {
  const page = Math.max(LINE_SCROLL_PX, clientHeight - LINE_SCROLL_PX);
  const bottom = Math.max(0, scrollHeight - clientHeight);
  const next = {
    pageUp: top - page,
    pageDown: top + page,
    lineUp: top - LINE_SCROLL_PX,
    lineDown: top + LINE_SCROLL_PX,
    top: 0,
    bottom,
  }[how];
  return Math.max(0, Math.min(bottom, next));
}

/** The message area's scroll: where it is, its view's height and its content's. */
export interface AreaScroll {
  top: number;
  clientHeight: number;
  scrollHeight: number;
}

/** A frame that scrolls inside the area: its box in the area's content, and its document's scroll. */
export interface InnerScroll {
  /** The frame box's top, in the area's content (the area's scrollTop that puts it at the view's top). */
  offset: number;
  height: number;
  /** The frame document's scroll position and its largest one. */
  top: number;
  max: number;
}

/** Where a key leaves the area and each frame's document, in the order the frames were given. */
export interface ScrollPlace {
  areaTop: number;
  innerTops: number[];
}

/** How far a key moves what is read, or the end it goes to. */
function distanceOf(how: ReaderScroll, clientHeight: number): number {
  const page = Math.max(LINE_SCROLL_PX, clientHeight - LINE_SCROLL_PX);
  return { pageUp: -page, pageDown: page, lineUp: -LINE_SCROLL_PX, lineDown: LINE_SCROLL_PX, top: 0, bottom: 0 }[how];
}

/**
 * The area and frame positions after key `how`. Without frames that scroll
 * (every mail under the cap) this is the area's own scroll, `scrolledTop`.
 */
export function scrollThrough(how: ReaderScroll, area: AreaScroll, frames: readonly InnerScroll[]): ScrollPlace {
  const bottom = Math.max(0, area.scrollHeight - area.clientHeight);
  const inner = frames.map((frame) => ({ ...frame, max: Math.max(0, frame.max), top: clamp(frame.top, 0, Math.max(0, frame.max)) }));
  if (how === "top") return { areaTop: 0, innerTops: inner.map(() => 0) };
  if (how === "bottom") return { areaTop: bottom, innerTops: inner.map((frame) => frame.max) };
  const distance = distanceOf(how, area.clientHeight);
  const walk = distance > 0 ? walkDown : walkUp;
  return walk(Math.abs(distance), clamp(area.top, 0, bottom), area.clientHeight, bottom, inner);
}

/** The area's top when the frame's bottom edge meets the view's. */
function pivotOf(frame: InnerScroll, clientHeight: number, bottom: number): number {
  return clamp(frame.offset + frame.height - clientHeight, 0, bottom);
}

function walkDown(distance: number, top: number, clientHeight: number, bottom: number, frames: InnerScroll[]): ScrollPlace {
  let left = distance;
  const order = frames.map((frame, index) => ({ frame, index })).sort((a, b) => a.frame.offset - b.frame.offset);
  const innerTops = frames.map((frame) => frame.top);
  for (const { frame, index } of order) {
    if (left <= 0) break;
    const pivot = pivotOf(frame, clientHeight, bottom);
    if (top < pivot - EDGE_SLACK_PX) {
      const step = Math.min(left, pivot - top);
      top += step;
      left -= step;
    }
    // The frame fills the view down to its bottom edge and is still in sight.
    if (left > 0 && top >= pivot - EDGE_SLACK_PX && top < frame.offset + frame.height) {
      const step = Math.min(left, frame.max - innerTops[index]);
      innerTops[index] += step;
      left -= step;
    }
  }
  return { areaTop: Math.min(bottom, top + left), innerTops };
}

function walkUp(distance: number, top: number, clientHeight: number, bottom: number, frames: InnerScroll[]): ScrollPlace {
  let left = distance;
  const order = frames.map((frame, index) => ({ frame, index })).sort((a, b) => b.frame.offset - a.frame.offset);
  const innerTops = frames.map((frame) => frame.top);
  for (const { frame, index } of order) {
    if (left <= 0) break;
    const pivot = pivotOf(frame, clientHeight, bottom);
    if (top > pivot + EDGE_SLACK_PX) {
      const step = Math.min(left, top - pivot);
      top -= step;
      left -= step;
    }
    // The frame's bottom edge is at or below the view's, and its box is in sight.
    if (left > 0 && top <= pivot + EDGE_SLACK_PX && top + clientHeight > frame.offset) {
      const step = Math.min(left, innerTops[index]);
      innerTops[index] -= step;
      left -= step;
    }
  }
  return { areaTop: Math.max(0, top - left), innerTops };
}

function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(high, value));
}
