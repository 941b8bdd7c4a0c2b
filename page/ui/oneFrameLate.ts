// Flags for work that may wait: one that follows another one frame late when it
// turns on, for changes that may wait for the frame after the one that matters, and
// one that turns on once a start is over.
import { useEffect, useRef, useState } from "preact/hooks";

/**
 * True once a frame has been painted while `on` is true (Preact runs effects
 * after the paint); false as soon as `on` is false, without another render.
 */
export function useOneFrameLate(on: boolean): boolean {
  const painted = useRef(false);
  const [, rerender] = useState(0);
  if (!on) painted.current = false;
  useEffect(() => {
    if (!on || painted.current) return;
    painted.current = true;
    rerender((n) => n + 1);
  }, [on]);
  return on && painted.current;
}

/** How long after the screen is drawn work that can wait for an idle moment waits at most. */
const IDLE_WAIT_MS = 1000;

/**
 * False until the page has had an idle moment after the component's first frame
 * (at most IDLE_WAIT_MS later), then true: for work that must not hold up a start.
 */
export function useAfterStart(): boolean {
  const [started, setStarted] = useState(false);
  useEffect(() => {
    if (typeof requestIdleCallback === "function") {
      const handle = requestIdleCallback(() => setStarted(true), { timeout: IDLE_WAIT_MS });
      return () => cancelIdleCallback(handle);
    }
    const timer = setTimeout(() => setStarted(true), IDLE_WAIT_MS);
    return () => clearTimeout(timer);
  }, []);
  return started;
}
