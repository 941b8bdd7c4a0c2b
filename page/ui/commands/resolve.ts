// Pure readers of the command registry: which command a key press runs in a
// state, and the hint, palette and reference lists drawn from it.
import { chordMatches, inTextField, type KeyPress } from "./keyPress";
import { COMMANDS, type Command, type Hint, type KeyState, type Operations, type ShortcutEntry } from "./registry";

/** The command a key press runs in a state, or undefined when it runs none. */
export function resolveCommand(commands: readonly Command[], state: KeyState, press: KeyPress): Command | undefined {
  return commands.find(
    (command) =>
      command.when.includes(state) &&
      (command.inFields || !inTextField(press)) &&
      command.keys.some((chord) => chordMatches(chord, press)),
  );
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
