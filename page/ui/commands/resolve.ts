// Pure readers of the command registry: which command a key press runs in a
// state, and the hint, palette and reference lists drawn from it.
import { chordMatches, inTextField, shortcutKey, type KeyPress } from "./keyPress";
import { COMMANDS, type Command, type Hint, type KeyState, type Operations, type ShortcutEntry } from "./registry";

/**
 * The command a key press runs in a state, or undefined when it runs none.
 * `pending` is the first key of a sequence typed just before: a command that
 * it begins wins, else the press acts on its own. A key bound with Shift wins
 * over the same key bound plain, so Shift+J extends where j moves.
 */
export function resolveCommand(
  commands: readonly Command[],
  state: KeyState,
  press: KeyPress,
  pending?: string,
): Command | undefined {
  const candidates = commands.filter(
    (command) => command.when.includes(state) && (command.inFields || !inTextField(press)),
  );
  const matching = (among: readonly Command[]) =>
    among.find((command) => command.keys.some((chord) => chord.shift && chordMatches(chord, press))) ??
    among.find((command) => command.keys.some((chord) => !chord.shift && chordMatches(chord, press)));
  if (pending !== undefined) {
    const completed = matching(candidates.filter((command) => command.after === pending));
    if (completed) return completed;
  }
  return matching(candidates.filter((command) => command.after === undefined));
}

/** Whether a key press begins a two-key sequence in a state (and runs nothing on its own). */
export function beginsSequence(commands: readonly Command[], state: KeyState, press: KeyPress): boolean {
  if (inTextField(press) || press.ctrl || press.meta) return false;
  const key = shortcutKey(press);
  return commands.some((command) => command.after === key && command.when.includes(state));
}

/** The commands whose operation is on offer. */
export function offeredCommands(operations: Operations, commands: readonly Command[] = COMMANDS): readonly Command[] {
  return commands.filter((command) => operations[command.run] !== undefined);
}

export function runCommand(command: Command, operations: Operations): void {
  operations[command.run]?.(command.argument ?? "");
}

export function hintsFor(state: KeyState, commands: readonly Command[] = COMMANDS): readonly Hint[] {
  return commands.flatMap((command) => {
    const hint = command.hint;
    if (hint === undefined || !(hint.hintIn ?? command.when).includes(state)) return [];
    return [{ key: hint.key, label: hint.label }];
  });
}

export function shortcutReference(commands: readonly Command[] = COMMANDS): readonly ShortcutEntry[] {
  return commands.flatMap((command) => (command.reference ? [command.reference] : []));
}

export function paletteCommands(commands: readonly Command[] = COMMANDS): readonly Command[] {
  return commands.filter((command) => command.icon !== undefined);
}
