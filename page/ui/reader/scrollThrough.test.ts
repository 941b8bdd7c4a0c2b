import { describe, expect, it } from "vitest";
import type { ReaderScroll } from "../commands/registry";
import { scrolledTop, scrollThrough, type InnerScroll } from "./scrollThrough";

// A 1,000 px view. One mail's frame at its 100,000 px cap starts 200 px down the
// area; its document scrolls 30,000 px further; 2,000 px of the area follow it.
// The area's bottom is 101,200, and the frame's bottom edge meets the view's at 99,200.
const VIEW = 1_000;
const ONE = { clientHeight: VIEW, scrollHeight: 102_200 };
const frameAt = (top: number, max = 30_000): InnerScroll => ({ offset: 200, height: 100_000, top, max });
const PIVOT = 99_200;
const BOTTOM = 101_200;
const PAGE = VIEW - 40;

describe("scrollThrough, one frame that scrolls inside", () => {
  it.each<[string, ReaderScroll, number, number, number, number]>([
    // name, key, area before, frame before, area after, frame after
    ["Space at the top scrolls the area", "pageDown", 0, 0, PAGE, 0],
    ["Space short of the frame's bottom edge stops the area there and goes on in the frame", "pageDown", PIVOT - 400, 0, PIVOT, PAGE - 400],
    ["Space with the frame filling the view scrolls the frame", "pageDown", PIVOT, 0, PIVOT, PAGE],
    ["Space near the frame's end finishes it and goes on in the area", "pageDown", PIVOT, 29_800, PIVOT + PAGE - 200, 30_000],
    ["Space past the frame's end scrolls the area", "pageDown", PIVOT, 30_000, PIVOT + PAGE, 30_000],
    ["Space at the bottom stays there", "pageDown", BOTTOM, 30_000, BOTTOM, 30_000],
    ["the arrow down moves the frame a line", "lineDown", PIVOT, 100, PIVOT, 140],
    ["Shift+Space at the bottom scrolls the area", "pageUp", BOTTOM, 30_000, BOTTOM - PAGE, 30_000],
    ["Shift+Space just past the frame comes back to its edge and up inside it", "pageUp", PIVOT + 300, 30_000, PIVOT, 30_000 - (PAGE - 300)],
    ["Shift+Space near the frame's start finishes it and goes on up in the area", "pageUp", PIVOT, 500, PIVOT - (PAGE - 500), 0],
    ["Shift+Space with the frame at its start scrolls the area", "pageUp", PIVOT, 0, PIVOT - PAGE, 0],
    ["the arrow up moves the frame back to its start, then the area", "lineUp", PIVOT, 20, PIVOT - 20, 0],
    ["Home goes to the top of both", "top", PIVOT, 12_000, 0, 0],
    ["End goes to the end of both", "bottom", 0, 0, BOTTOM, 30_000],
    // The wheel over the frame scrolls its document wherever the area stands.
    ["after the wheel, Space scrolls the area on to the frame's edge", "pageDown", 5_000, 8_000, 5_000 + PAGE, 8_000],
    ["after the wheel, Shift+Space first scrolls the frame back", "pageUp", 5_000, 8_000, 5_000, 8_000 - PAGE],
    ["a place within a pixel of the frame's edge counts as on it", "pageDown", PIVOT - 0.5, 0, PIVOT - 0.5, PAGE],
    ["a frame scrolled past its end (the mail shrank) counts from its end", "pageUp", PIVOT, 45_000, PIVOT, 30_000 - PAGE],
  ])("%s", (_name, how, areaTop, frameTop, areaAfter, frameAfter) => {
    expect(scrollThrough(how, { ...ONE, top: areaTop }, [frameAt(frameTop)])).toEqual({ areaTop: areaAfter, innerTops: [frameAfter] });
  });

  it.each<ReaderScroll>(["pageDown", "pageUp", "lineDown", "lineUp", "top", "bottom"])(
    "%s without frames, or with one that cannot scroll yet, is the area's own scroll",
    (how) => {
      for (const top of [0, 460, 50_000, PIVOT, BOTTOM]) {
        const own = scrolledTop(how, top, ONE.clientHeight, ONE.scrollHeight);
        expect(scrollThrough(how, { ...ONE, top }, [])).toEqual({ areaTop: own, innerTops: [] });
        expect(scrollThrough(how, { ...ONE, top }, [frameAt(0, 0)])).toEqual({ areaTop: own, innerTops: [0] });
      }
    },
  );

  it("reads the whole mail with Space and back with Shift+Space, skipping nothing", () => {
    // Read as one page: the area's place before the edge, the frame's at it, and the area's after.
    const read = (place: { areaTop: number; innerTops: number[] }) =>
      place.areaTop < PIVOT ? place.areaTop : PIVOT + place.innerTops[0] + (place.areaTop - PIVOT);
    let place = { areaTop: 0, innerTops: [0] };
    const seen = [read(place)];
    for (let i = 0; i < 200 && read(place) < BOTTOM + 30_000; i++) {
      place = scrollThrough("pageDown", { ...ONE, top: place.areaTop }, [frameAt(place.innerTops[0])]);
      seen.push(read(place));
    }
    expect(place).toEqual({ areaTop: BOTTOM, innerTops: [30_000] });
    for (let i = 1; i < seen.length - 1; i++) expect(seen[i] - seen[i - 1]).toBe(PAGE);
    for (let i = 0; i < 200 && read(place) > 0; i++) {
      place = scrollThrough("pageUp", { ...ONE, top: place.areaTop }, [frameAt(place.innerTops[0])]);
    }
    expect(place).toEqual({ areaTop: 0, innerTops: [0] });
  });
});

describe("scrollThrough, two tall mails in one thread", () => {
  // Frames at 200 and 100,600, each 100,000 px; 300 px of the area after the second.
  const TWO = { clientHeight: VIEW, scrollHeight: 200_900 };
  const frames = (first: number, second: number): InnerScroll[] => [
    { offset: 200, height: 100_000, top: first, max: 30_000 },
    { offset: 100_600, height: 100_000, top: second, max: 10_000 },
  ];
  const SECOND_PIVOT = 100_600 + 100_000 - VIEW;

  it.each<[string, ReaderScroll, number, [number, number], number, [number, number]]>([
    ["Space past the first frame's end runs on in the area", "pageDown", PIVOT, [30_000, 0], PIVOT + PAGE, [30_000, 0]],
    ["Space before the second frame's edge goes on inside it", "pageDown", SECOND_PIVOT - 100, [30_000, 0], SECOND_PIVOT, [30_000, PAGE - 100]],
    ["a frame out of sight above keeps its place", "pageDown", 150_000, [12_000, 0], 150_000 + PAGE, [12_000, 0]],
    ["Shift+Space at the second frame's start goes up the area, not into the first", "pageUp", 150_000, [30_000, 0], 150_000 - PAGE, [30_000, 0]],
    ["a frame out of sight below keeps its place going up", "pageUp", 50_000, [0, 4_000], 50_000 - PAGE, [0, 4_000]],
    ["End goes to the end of every frame", "bottom", 0, [0, 0], TWO.scrollHeight - VIEW, [30_000, 10_000]],
    ["Home goes to the top of every frame", "top", SECOND_PIVOT, [30_000, 10_000], 0, [0, 0]],
  ])("%s", (_name, how, areaTop, [first, second], areaAfter, innerAfter) => {
    expect(scrollThrough(how, { ...TWO, top: areaTop }, frames(first, second))).toEqual({ areaTop: areaAfter, innerTops: innerAfter });
  });
});
