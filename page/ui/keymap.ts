// Page-wide key bindings. This is the only module that reads KeyboardEvent:
// views hand in a key map, or the operations of the registry's commands, and
// get their handlers called.
import { useEffect } from "preact/hooks";
import { chordMatches, inTextField, type KeyPress } from "./commands/keyPress";
import type { KeyState, Operations } from "./commands/registry";
import { offeredCommands, resolveCommand, runCommand } from "./commands/resolve";

export type { KeyPress } from "./commands/keyPress";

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

/** The handler a key press runs under a key map, or undefined when it runs none. */
export function resolveKey(map: KeyMap, press: KeyPress): KeyHandler | undefined {
  if (inTextField(press)) return undefined;
  const key = press.key.toLowerCase();
  const binding = Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
  if (binding === undefined) return undefined;
  if ("handler" in binding) {
    return chordMatches({ key, meta: binding.meta, shift: binding.shift }, press) ? binding.handler : undefined;
  }
  return chordMatches({ key }, press) ? binding : undefined;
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

/**
 * Runs the registry's commands for the window's key-down events, in the state
 * that `state` reports at the moment of each key, until the returned operation
 * is called. A key that an earlier listener already acted on runs nothing more.
 */
export function listenCommands(state: () => KeyState, operations: Operations, target: Window = window): () => void {
  const commands = offeredCommands(operations);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.defaultPrevented) return;
    const command = resolveCommand(commands, state(), pressOf(event));
    if (command === undefined) return;
    event.preventDefault();
    runCommand(command, operations);
  };
  target.addEventListener("keydown", onKeyDown);
  return () => target.removeEventListener("keydown", onKeyDown);
}

/** Binds the registry's commands of one state for the life of the calling view; `operations` should keep its identity. */
export function bindCommands(state: KeyState, operations: Operations): void {
  useEffect(() => listenCommands(() => state, operations), [state, operations]);
}

/**
 * A key-down handler for a form: runs the commands of `state` that act inside
 * text fields, and keeps the key from reaching the page's other bindings.
 */
export function formKeyHandler(state: KeyState, operations: Operations): (event: KeyboardEvent) => void {
  const commands = offeredCommands(operations).filter((command) => command.inFields);
  return (event) => {
    const command = resolveCommand(commands, state, pressOf(event));
    if (command === undefined) return;
    event.preventDefault();
    event.stopPropagation();
    runCommand(command, operations);
  };
}

/** A key-down handler for a text field's own keys (a list moved from its input): the map applies inside the field. */
export function fieldKeyHandler(map: KeyMap): (event: KeyboardEvent) => void {
  return (event) => {
    const handler = resolveKey(map, { ...pressOf(event), targetTag: undefined });
    if (handler === undefined) return;
    event.preventDefault();
    handler();
  };
}
