// Keys typed before the page's script takes over: the document's first script
// holds them (nothing on screen acts on them yet), and the page hands them to
// its own key handling, in the order typed, once it is bound.

const EARLY_KEYS = "__tarnwellEarlyKeys";

/** What a held key-down carries over. */
export interface HeldKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  repeat: boolean;
  /** Caps Lock was on: the page tells a capital typed with it from one typed with Shift. */
  modifierCapsLock: boolean;
}

interface EarlyKeys {
  held: HeldKey[];
  stop: () => void;
}

type KeyWindow = Window & { [EARLY_KEYS]?: EarlyKeys };

/** Holds every key-down on `target` from now until the page takes them. */
export function holdEarlyKeys(target: Window): void {
  const held: HeldKey[] = [];
  const onKeyDown = (event: KeyboardEvent) => {
    event.preventDefault();
    event.stopImmediatePropagation();
    const { key, code, ctrlKey, metaKey, shiftKey, altKey, repeat } = event;
    held.push({ key, code, ctrlKey, metaKey, shiftKey, altKey, repeat, modifierCapsLock: event.getModifierState("CapsLock") });
  };
  target.addEventListener("keydown", onKeyDown, true);
  (target as KeyWindow)[EARLY_KEYS] = { held, stop: () => target.removeEventListener("keydown", onKeyDown, true) };
}

/**
 * Ends the holding and sends the held keys as key-downs to the window, in the
 * order typed, so that the page's key handling (bound by now) takes them as typed.
 */
export function releaseEarlyKeys(target: Window): void {
  const early = (target as KeyWindow)[EARLY_KEYS];
  if (early === undefined) return;
  delete (target as KeyWindow)[EARLY_KEYS];
  early.stop();
  for (const key of early.held) target.dispatchEvent(new KeyboardEvent("keydown", { ...key, bubbles: true, cancelable: true }));
}
