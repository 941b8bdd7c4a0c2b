// Flags for work that may wait: one that follows another one frame late when it
// turns on, for changes that may wait for the frame after the one that matters,
// one that turns on once a start is over, and one that turns on only once
// another has held for a while.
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

/**
 * True once `on` has held for `ms` without a break; false as soon as `on` is
 * false. For a mark of something under way that most often ends before anyone
 * could see it: it is drawn only when it lasts.
 */
export function useHeldFor(on: boolean, ms: number): boolean {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    if (!on) return;
    const timer = setTimeout(() => setHeld(true), ms);
    return () => {
      clearTimeout(timer);
      setHeld(false);
    };
  }, [on, ms]);
  return on && held;
}
