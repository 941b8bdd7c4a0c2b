// The palette's commands, drawn from the command registry, and its matching rule.
import type { Command, Operations } from "../commands/registry";
import { paletteCommands, runCommand as runRegistryCommand } from "../commands/resolve";
import type { PaletteIconName } from "./icons";

export interface PaletteCommand {
  id: string;
  label: string;
  icon: PaletteIconName;
  /** The key shown at the right of the row. */
  shortcut?: string;
  command: Command;
}

export const PALETTE_COMMANDS: readonly PaletteCommand[] = paletteCommands().map((command) => ({
  id: command.id,
  label: command.title,
  icon: command.icon!,
  ...(command.hint ? { shortcut: command.hint.key } : command.paletteKey ? { shortcut: command.paletteKey } : {}),
  command,
}));

/** Substring match on the lower-cased label; the query is lower-cased but not trimmed. */
export function matchCommands(query: string, commands: readonly PaletteCommand[] = PALETTE_COMMANDS): readonly PaletteCommand[] {
  if (query.trim() === "") return commands;
  const needle = query.toLowerCase();
  return commands.filter((command) => command.label.toLowerCase().includes(needle));
}

export interface PaletteHandlers {
  onNavigate: (labelId: string) => void;
  onSearch: () => void;
  onSettings: () => void;
  onCompose: () => void;
  onToggleTheme: () => void;
  /** Only while a thread is open. */
  onReplyAll?: () => void;
  onForward?: () => void;
  /** Only while a compose form is open. */
  onAttachFiles?: () => void;
  /** Runs the commands that none of the handlers above covers. */
  onCommand?: (command: Command) => void;
}

// Commands that act on the open thread; listed only while one is open.
const THREAD_OPERATIONS: ReadonlySet<string> = new Set(["openReplyAll", "forward"]);
// Commands that act on the compose form; listed only while one is open.
const FORM_OPERATIONS: ReadonlySet<string> = new Set(["attachFiles"]);

/** The palette's commands, those of the open thread or form only when one is open. */
export function availableCommands(threadOpen: boolean, commands: readonly PaletteCommand[] = PALETTE_COMMANDS, composing = false): readonly PaletteCommand[] {
  return commands.filter((entry) => (threadOpen || !THREAD_OPERATIONS.has(entry.command.run)) && (composing || !FORM_OPERATIONS.has(entry.command.run)));
}

export function runCommand(entry: PaletteCommand, handlers: PaletteHandlers): void {
  const operations: Operations = {
    switchLabel: handlers.onNavigate,
    openSearch: handlers.onSearch,
    openSettings: handlers.onSettings,
    startCompose: handlers.onCompose,
    toggleTheme: handlers.onToggleTheme,
    openReplyAll: handlers.onReplyAll,
    forward: handlers.onForward,
    attachFiles: handlers.onAttachFiles,
  };
  if (operations[entry.command.run] === undefined) handlers.onCommand?.(entry.command);
  else runRegistryCommand(entry.command, operations);
}
