// How a view hands its text field to the page's keyboard owner: the field takes
// the focus as soon as it is mounted, in the same task as the key that opened
// it, together with any keys typed before it was there.
import { createContext } from "preact";
import { useCallback, useContext, useLayoutEffect, useRef } from "preact/hooks";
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
