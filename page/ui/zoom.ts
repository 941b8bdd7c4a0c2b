// The page zoom: the web view's zoom level in percent, one setting of the
// settings store. The steps are the ones browsers use, so Ctrl+= and Ctrl+-
// land where a user expects them.

export const ZOOM_STEPS = [50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300] as const;
export const MIN_ZOOM = ZOOM_STEPS[0];
export const MAX_ZOOM = ZOOM_STEPS[ZOOM_STEPS.length - 1];
export const DEFAULT_ZOOM = 100;

/** The zoom a stored value stands for: a whole percent within 50-300, else 100. */
export function zoomLevel(stored: unknown): number {
  if (typeof stored !== "number" || !Number.isFinite(stored)) return DEFAULT_ZOOM;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Math.round(stored)));
}

/** The next step up from `level` (a level between steps goes to the step above it). */
export function zoomIn(level: number): number {
  return ZOOM_STEPS.find((step) => step > level) ?? MAX_ZOOM;
}

/** The next step down from `level`. */
export function zoomOut(level: number): number {
  return [...ZOOM_STEPS].reverse().find((step) => step < level) ?? MIN_ZOOM;
}
