import { DEFAULT_ZOOM, zoomIn, zoomLevel, zoomOut } from "./zoom";

describe("zoom", () => {
  it.each<[unknown, number]>([
    [undefined, DEFAULT_ZOOM],
    ["150", DEFAULT_ZOOM],
    [Number.NaN, DEFAULT_ZOOM],
    [Infinity, DEFAULT_ZOOM],
    [125, 125],
    [112.6, 113],
    [10, 50],
    [900, 300],
  ])("reads the stored %j as %j", (stored, level) => {
    expect(zoomLevel(stored)).toBe(level);
  });

  it.each([
    [100, 110, 90],
    [50, 67, 50],
    [300, 300, 250],
    [113, 125, 110],
    [67, 75, 50],
  ])("from %i steps up to %i and down to %i", (level, up, down) => {
    expect(zoomIn(level)).toBe(up);
    expect(zoomOut(level)).toBe(down);
  });
});
