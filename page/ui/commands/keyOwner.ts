// The page's one keyboard owner. Every key press typed outside a text field
// comes here, in order, and is resolved against the state at that moment, so a
// key acts on the screen the earlier keys produced even before it is drawn.
// Keys that arrive while the state waits for its text field (the compose form,
// the reply box, search, the palette, the label picker, not yet mounted) are held and typed into
// the field once it is there.
import { shortcutKey, type KeyPress } from "./keyPress";
import { COMMANDS, SEQUENCE_TIMEOUT_MS, type Command, type KeyState, type OperationName, type Operations } from "./registry";
import { beginsSequence, offeredCommands, resolveCommand, runCommand } from "./resolve";

/** The states whose text field takes the keys typed in them. */
export const TEXT_STATES: ReadonlySet<KeyState> = new Set(["compose", "reply", "search", "palette", "picker"]);

/** Commands that act on the text typed into a field, so they wait for it and for the keys before them. */
const FIELD_TEXT_COMMANDS: ReadonlySet<OperationName> = new Set(["send", "undoEdit", "redoEdit", "saveDraft"]);

/** A text field a view hands to the owner. */
export interface KeyField {
  focus(): void;
  /** Types one held key into the field, as if it had been pressed there. */
  type(press: KeyPress): void;
}

export interface KeyOwnerDeps {
  state: () => KeyState;
  operations: Operations;
  commands?: readonly Command[];
  /**
   * Runs the rest of a replay after the key typed into a field: the views draw
   * what that key changed (the text a send reads) first. A microtask by default.
   */
  defer?: (next: () => void) => void;
  /** The clock of two-key sequences. */
  now?: () => number;
}

export interface KeyOwner {
  /** A key press typed outside any text field. True when the owner took it (its default action is then prevented). */
  press(press: KeyPress): boolean;
  /** A key press typed into a text field: only the commands that act in fields (zoom) take it. */
  pressInField(press: KeyPress): boolean;
  /**
   * Hands in the text field of a state; it takes the focus at once when that is
   * the current state, and the keys held for it. Returns the release.
   */
  claimField(state: KeyState, field: KeyField): () => void;
  /** Gives the focus to the current state's field, if it has one. */
  focusField(): void;
}

export function createKeyOwner({
  state,
  operations,
  commands = COMMANDS,
  defer = (next) => queueMicrotask(next),
  now = Date.now,
}: KeyOwnerDeps): KeyOwner {
  const offered = offeredCommands(operations, commands);
  // The first key of a two-key sequence ("g" of "g i") and when it was typed.
  let pending: { key: string; at: number } | undefined;
  const pendingKey = () => (pending !== undefined && now() - pending.at <= SEQUENCE_TIMEOUT_MS ? pending.key : undefined);
  // Whether a press outside the text states is the owner's: a command, or the first key of a sequence.
  const takes = (current: KeyState, keyPress: KeyPress) =>
    resolveCommand(offered, current, keyPress, pendingKey()) !== undefined || beginsSequence(offered, current, keyPress);
  const fields = new Map<KeyState, KeyField>();
  const held: KeyPress[] = [];
  // The state the last key left behind. When something other than a key has
  // changed it since, held keys were meant for a field that will not come.
  let stateAfterKeys: KeyState | undefined;

  const run = (command: Command) => runCommand(command, operations);

  let replayWaiting = false;

  // One press in the current state: "ran" a command or nothing, "typed" into the
  // state's field, or "held" when the field is not there yet.
  const settle = (keyPress: KeyPress): "ran" | "typed" | "held" => {
    const current = state();
    if (!TEXT_STATES.has(current)) {
      const command = resolveCommand(offered, current, keyPress, pendingKey());
      pending = undefined;
      if (command !== undefined) run(command);
      else if (beginsSequence(offered, current, keyPress)) pending = { key: shortcutKey(keyPress), at: now() };
      return "ran";
    }
    const field = fields.get(current);
    if (field !== undefined) {
      field.type(keyPress);
      return "typed";
    }
    const command = withoutField(current, keyPress);
    if (command === undefined) return "held";
    run(command);
    return "ran";
  };

  // Without its field a text state runs only the keys that leave it (Escape) or
  // that hold Ctrl or Meta (the palette); the others wait to be typed into it,
  // and so do the commands that act on the field's text (send, undo typing).
  const withoutField = (current: KeyState, keyPress: KeyPress): Command | undefined => {
    const command = resolveCommand(offered, current, { ...keyPress, targetTag: "INPUT" });
    if (command !== undefined && !FIELD_TEXT_COMMANDS.has(command.run)) return command;
    if (!keyPress.ctrl && !keyPress.meta) return undefined;
    const chorded = resolveCommand(offered, current, keyPress);
    return chorded !== undefined && !FIELD_TEXT_COMMANDS.has(chorded.run) ? chorded : undefined;
  };

  const dropStale = () => {
    if (held.length > 0 && state() !== stateAfterKeys) held.length = 0;
  };

  const drain = () => {
    if (replayWaiting) return;
    dropStale();
    while (held.length > 0) {
      const outcome = settle(held[0]!);
      if (outcome !== "held") {
        held.shift();
        stateAfterKeys = state();
        if (outcome === "typed" && held.length > 0) {
          replayWaiting = true;
          defer(() => {
            replayWaiting = false;
            drain();
          });
          return;
        }
        continue;
      }
      // A key that runs without the field gives up the text typed before it for a
      // field that has not come, so the keyboard is never stranded.
      const current = state();
      const next = held.findIndex((keyPress) => withoutField(current, keyPress) !== undefined);
      if (next < 0) return;
      held.splice(0, next);
    }
  };

  const focusCurrent = () => fields.get(state())?.focus();

  return {
    press(keyPress) {
      dropStale();
      if (held.length > 0) {
        held.push(keyPress);
        drain();
        return true;
      }
      const current = state();
      if (TEXT_STATES.has(current) && fields.has(current)) {
        // The field is there but the key was typed elsewhere (a button of the form): it acts only as a command.
        const command = resolveCommand(offered, current, keyPress);
        if (command === undefined) return false;
        run(command);
        stateAfterKeys = state();
        return true;
      }
      if (!TEXT_STATES.has(current) && !takes(current, keyPress)) {
        pending = undefined;
        return false;
      }
      held.push(keyPress);
      stateAfterKeys = current;
      drain();
      return true;
    },
    pressInField(keyPress) {
      if (held.length > 0) return false;
      const command = resolveCommand(offered, state(), keyPress);
      if (command === undefined || !command.inFields) return false;
      run(command);
      stateAfterKeys = state();
      return true;
    },
    claimField(fieldState, field) {
      fields.set(fieldState, field);
      if (state() === fieldState) {
        field.focus();
        drain();
      }
      return () => {
        if (fields.get(fieldState) === field) fields.delete(fieldState);
      };
    },
    focusField: focusCurrent,
  };
}
