// The page's key bindings. This is the only module that reads KeyboardEvent:
// the key owner gets the window's key presses, forms and overlay inputs get
// handlers for their own keys, and held keys are typed into fields from here.
import { chordMatches, inTextField, shortcutKey, type KeyPress } from "./commands/keyPress";
import type { KeyField, KeyOwner } from "./commands/keyOwner";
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
  const key = shortcutKey(press);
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
    code: event.code,
    targetTag: typeof target?.tagName === "string" ? target.tagName : undefined,
    ctrl: event.ctrlKey,
    meta: event.metaKey,
    shift: event.shiftKey,
    capsLock: event.getModifierState?.("CapsLock") === true,
  };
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

// Set while a held key is typed into a field, so the owner does not take the copy back.
let replaying = false;

function isEditable(target: EventTarget | null): boolean {
  const element = target as { isContentEditable?: unknown } | null;
  return element?.isContentEditable === true;
}

/**
 * Binds the page's keyboard owner to the window's key-down events until the
 * returned operation is called. Keys typed into a text field stay with it, but
 * for the few commands that act in fields too.
 */
export function bindKeyOwner(owner: KeyOwner, target: Window = window): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (replaying || event.defaultPrevented || isEditable(event.target)) return;
    const press = pressOf(event);
    if (inTextField(press) ? owner.pressInField(press) : owner.press(press)) event.preventDefault();
  };
  target.addEventListener("keydown", onKeyDown);
  return () => target.removeEventListener("keydown", onKeyDown);
}

/** A key press that came from elsewhere (a mail frame's message), as the owner takes it. */
export function forwardedPress(
  key: string,
  ctrl: boolean,
  meta: boolean,
  shift: boolean,
  physical: Pick<KeyPress, "code" | "capsLock"> = {},
): KeyPress {
  return { key, targetTag: undefined, ctrl, meta, shift, ...physical };
}

type TextElement = HTMLInputElement | HTMLTextAreaElement;

function insertText(element: TextElement, text: string): void {
  const start = element.selectionStart ?? element.value.length;
  const end = element.selectionEnd ?? start;
  element.setRangeText(text, start, end, "end");
  element.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: text }));
}

function deleteBackward(element: TextElement): void {
  const start = element.selectionStart ?? element.value.length;
  const end = element.selectionEnd ?? start;
  if (start === end && start === 0) return;
  element.setRangeText("", start === end ? start - 1 : start, end, "end");
  element.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "deleteContentBackward" }));
}

/**
 * A text element as the owner's field: a held key is sent to the element's own
 * key handlers first, and what they leave is typed as the browser would.
 */
export function textField(element: TextElement): KeyField {
  return {
    focus: () => element.focus(),
    type(press) {
      const init = { key: press.key, ctrlKey: press.ctrl, metaKey: press.meta, shiftKey: press.shift, bubbles: true, cancelable: true };
      replaying = true;
      let proceed: boolean;
      try {
        proceed = element.dispatchEvent(new KeyboardEvent("keydown", init));
      } finally {
        replaying = false;
      }
      if (!proceed || press.ctrl || press.meta || !element.isConnected) return;
      if (press.key.length === 1) insertText(element, press.key);
      else if (press.key === "Backspace") deleteBackward(element);
      else if (press.key === "Enter" && element instanceof HTMLTextAreaElement) insertText(element, "\n");
    },
  };
}
