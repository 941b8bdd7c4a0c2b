// How a view hands its text field to the page's keyboard owner: the field takes
// the focus as soon as it is mounted, in the same task as the key that opened
// it (or once the view's first frame is painted), together with any keys typed
// before it was there.
import { createContext } from "preact";
import { useCallback, useContext, useEffect, useLayoutEffect, useRef } from "preact/hooks";
import type { KeyOwner } from "./commands/keyOwner";
import type { KeyState } from "./commands/registry";
import { textField } from "./keymap";

export const KeyOwnerContext = createContext<KeyOwner | null>(null);

type TextElement = HTMLInputElement | HTMLTextAreaElement;

/** A ref callback for the field of `state`; without an owner (a view on its own) it only focuses the field. */
export function useKeyField<T extends TextElement>(state: KeyState, own?: { current: T | null }): (element: T | null) => void {
  const owner = useContext(KeyOwnerContext);
  const release = useRef<(() => void) | undefined>(undefined);
  return useCallback(
    (element: T | null) => {
      if (own) own.current = element;
      release.current?.();
      release.current = undefined;
      if (element === null) return;
      if (owner === null) element.focus();
      else release.current = owner.claimField(state, textField(element));
    },
    [owner, state],
  );
}

/** The same for a field a view already holds in a ref: handed over as the view mounts, in the same task. */
export function useClaimField(state: KeyState, field: () => TextElement | null): void {
  const owner = useContext(KeyOwnerContext);
  useLayoutEffect(() => {
    const element = field();
    if (element === null) return undefined;
    if (owner === null) {
      element.focus();
      return undefined;
    }
    return owner.claimField(state, textField(element));
  }, [owner]);
}

/**
 * A field handed over once the view's first frame is painted (Preact runs effects
 * after the paint), for a view that must show in the frame after its key: moving
 * the focus restyles what loses it, which can wait for the next frame. Keys typed
 * in between are held by the owner and typed into the field as it is handed over.
 * A view kept hidden in the document hands it over only while it shows (`shown`);
 * as soon as the view is hidden the field gives up the focus and is disabled, so
 * that nothing focuses it meanwhile.
 */
export function useKeyFieldAfterPaint<T extends TextElement>(state: KeyState, shown = true): { current: T | null } {
  const owner = useContext(KeyOwnerContext);
  const field = useRef<T>(null);
  useEffect(() => {
    const element = field.current;
    if (element === null || !shown) return undefined;
    if (owner === null) {
      element.focus();
      return undefined;
    }
    return owner.claimField(state, textField(element));
  }, [owner, state, shown]);
  useLayoutEffect(() => {
    const element = field.current;
    if (element === null) return;
    if (!shown && document.activeElement === element) element.blur();
    element.disabled = !shown;
  }, [shown]);
  return field;
}
