// Page-wide single-key bindings. This is the only module that reads
// KeyboardEvent: views hand in a key map and get their handlers called.
import { useEffect } from "preact/hooks";

export type KeyHandler = () => void;

/** A binding that demands modifiers: `meta` means Meta or Ctrl held, `shift` means Shift held. */
export interface KeyHandlerEntry {
  handler: KeyHandler;
  meta?: boolean;
  shift?: boolean;
}

export type KeyBinding = KeyHandler | KeyHandlerEntry;

/** Key name (the key-down event's `key`, lower-cased) to binding. */
export type KeyMap = Readonly<Record<string, KeyBinding>>;

/** What dispatch needs to know of one key-down event. */
export interface KeyPress {
  key: string;
  targetTag: string | undefined;
  ctrl: boolean;
  meta: boolean;
  shift: boolean;
}

const TEXT_FIELD_TAGS = new Set(["INPUT", "TEXTAREA", "SELECT"]);

/** The handler a key press runs under a key map, or undefined when it runs none. */
export function resolveKey(map: KeyMap, press: KeyPress): KeyHandler | undefined {
  if (press.targetTag !== undefined && TEXT_FIELD_TAGS.has(press.targetTag.toUpperCase())) return undefined;
  const binding = Object.prototype.hasOwnProperty.call(map, press.key.toLowerCase())
    ? map[press.key.toLowerCase()]
    : undefined;
  if (binding === undefined) return undefined;
  const metaHeld = press.meta || press.ctrl;
  if ("handler" in binding) {
    if (binding.meta && !metaHeld) return undefined;
    if (binding.shift && !press.shift) return undefined;
    return binding.handler;
  }
  // Plain handlers refuse Ctrl and Meta but ignore Shift and Alt, so Shift+J acts as "j".
  return metaHeld ? undefined : binding;
}

function pressOf(event: KeyboardEvent): KeyPress {
  const target = event.target as { tagName?: unknown } | null;
  return {
    key: event.key ?? "",
    targetTag: typeof target?.tagName === "string" ? target.tagName : undefined,
    ctrl: event.ctrlKey,
    meta: event.metaKey,
    shift: event.shiftKey,
  };
}

/**
 * Dispatches the window's key-down events through a map until the returned
 * operation is called. The event is never stopped, so every other bound map
 * sees it too.
 */
export function listenKeyMap(map: KeyMap, target: Window = window): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    const handler = resolveKey(map, pressOf(event));
    if (handler === undefined) return;
    event.preventDefault();
    handler();
  };
  target.addEventListener("keydown", onKeyDown);
  return () => target.removeEventListener("keydown", onKeyDown);
}

/**
 * Binds a key map for the life of the calling view. A new map replaces the old
 * listener; `enabled` false removes it.
 */
export function bindKeyMap(map: KeyMap, enabled = true): void {
  useEffect(() => (enabled ? listenKeyMap(map) : undefined), [map, enabled]);
}
