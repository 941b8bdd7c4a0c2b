// The thread list's drawn part: its rows in groups, which groups are near the
// view (followed on scroll, at most once a frame) or hold the selected row, and
// the height of a row as drawn, measured from a row in view. The list renders
// again only when that set of groups changes, not on every scroll or key. Its
// first frame draws only a screen of rows, so that a start styles and lays out
// what it shows; the rest come in the render after that frame.
import type { RefObject } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef } from "preact/hooks";
import { useComputed, useSignal, type ReadonlySignal } from "@preact/signals";
import type { ThreadSummary } from "../data/threadListStore";
import { groupRows } from "./rowGroups";
import { drawnGroups, firstScreenPieces, firstScreenRows, groupStarts, listPieces, sameGroups, type ListPiece, type ListView } from "./listWindow";
import { ROW_HEIGHT_PX, rowAt, type ThreadGroup } from "./ThreadRowGroup";

export interface ListWindow {
  readonly groups: readonly ThreadGroup[];
  /** Drawn groups and the gaps that stand for the others, in list order. */
  readonly pieces: readonly ListPiece<ThreadGroup>[];
  readonly rowHeight: number;
}

const NO_VIEW: ListView = { top: 0, height: 0 };

export function useListWindow(
  area: RefObject<HTMLElement>,
  threads: ReadonlySignal<readonly ThreadSummary[]>,
  selectedIndex: ReadonlySignal<number>,
  /** Where the list opens scrolled to, in pixels. */
  startTop = 0,
): ListWindow {
  const previous = useRef<ThreadGroup[]>([]);
  const groups = useComputed(() => (previous.current = groupRows(threads.value, (thread) => thread.id, previous.current)));
  const starts = useComputed(() => groupStarts(groups.value.map((group) => group.rows.length)));
  const view = useSignal(NO_VIEW);
  const rowHeight = useSignal(ROW_HEIGHT_PX);
  const lastDrawn = useRef<number[]>([]);
  const drawn = useComputed(() => {
    const next = drawnGroups(starts.value, rowHeight.value, view.value, [selectedIndex.value]);
    return sameGroups(next, lastDrawn.current) ? lastDrawn.current : (lastDrawn.current = next);
  });

  // Until the list's first frame is drawn only a screen of rows is (and the
  // selected row, which keys typed meanwhile move); the rest follow after it.
  const firstFrame = useSignal(true);
  const firstRows = useComputed(() => Math.max(firstScreenRows(rowHeight.value, startTop, window.innerHeight), selectedIndex.value + 2));
  useEffect(() => {
    firstFrame.value = false;
  }, []);

  useLayoutEffect(() => {
    const list = area.current;
    if (!list) return;
    let frame = 0;
    const follow = () => {
      frame = 0;
      const top = list.scrollTop;
      const height = list.clientHeight;
      const measured = measureRowHeight(list, Math.floor(top / rowHeight.peek()));
      if (measured !== undefined && Math.abs(measured - rowHeight.peek()) > 0.01) rowHeight.value = measured;
      if (top !== view.peek().top || height !== view.peek().height) view.value = { top, height };
    };
    const onChange = () => {
      if (frame === 0) frame = requestAnimationFrame(follow);
    };
    follow();
    list.addEventListener("scroll", onChange, { passive: true });
    window.addEventListener("resize", onChange, { passive: true });
    return () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      list.removeEventListener("scroll", onChange);
      window.removeEventListener("resize", onChange);
    };
  }, [area]);

  const grouped = groups.value;
  const shown = drawn.value;
  const first = firstFrame.value ? firstRows.value : undefined;
  const pieces = useMemo(() => (first === undefined ? listPieces(grouped, shown) : firstScreenPieces(grouped, first)), [grouped, shown, first]);
  return { groups: grouped, pieces, rowHeight: rowHeight.value };
}

/** The height of the row at `index` (one in view), when it is drawn and laid out. */
function measureRowHeight(list: HTMLElement, index: number): number | undefined {
  const row = rowAt(list, index);
  const height = row?.getBoundingClientRect().height;
  return height !== undefined && height > 0 ? height : undefined;
}
