// The palette's fixed command table and its matching rule.

export type PaletteIconName =
  | "inbox" | "star" | "send" | "draft" | "spam" | "trash" | "social" | "updates"
  | "forums" | "promotions" | "compose" | "search" | "theme" | "settings";

interface PaletteCommandBase {
  id: string;
  label: string;
  icon: PaletteIconName;
}

export type PaletteCommand =
  | (PaletteCommandBase & { action: "navigate"; labelId: string })
  | (PaletteCommandBase & { action: "compose" | "search"; shortcut: string })
  | (PaletteCommandBase & { action: "toggleTheme" | "settings" });

export const PALETTE_COMMANDS: readonly PaletteCommand[] = [
  { id: "INBOX", label: "Inbox", icon: "inbox", action: "navigate", labelId: "INBOX" },
  { id: "STARRED", label: "Starred", icon: "star", action: "navigate", labelId: "STARRED" },
  { id: "SENT", label: "Sent", icon: "send", action: "navigate", labelId: "SENT" },
  { id: "DRAFT", label: "Drafts", icon: "draft", action: "navigate", labelId: "DRAFT" },
  { id: "SPAM", label: "Spam", icon: "spam", action: "navigate", labelId: "SPAM" },
  { id: "TRASH", label: "Trash", icon: "trash", action: "navigate", labelId: "TRASH" },
  { id: "CATEGORY_SOCIAL", label: "Social", icon: "social", action: "navigate", labelId: "CATEGORY_SOCIAL" },
  { id: "CATEGORY_UPDATES", label: "Updates", icon: "updates", action: "navigate", labelId: "CATEGORY_UPDATES" },
  { id: "CATEGORY_FORUMS", label: "Forums", icon: "forums", action: "navigate", labelId: "CATEGORY_FORUMS" },
  { id: "CATEGORY_PROMOTIONS", label: "Promotions", icon: "promotions", action: "navigate", labelId: "CATEGORY_PROMOTIONS" },
  { id: "compose", label: "Compose", icon: "compose", action: "compose", shortcut: "c" },
  { id: "search", label: "Search", icon: "search", action: "search", shortcut: "/" },
  { id: "toggleTheme", label: "Toggle theme", icon: "theme", action: "toggleTheme" },
  { id: "settings", label: "Settings", icon: "settings", action: "settings" },
];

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
}

export function runCommand(command: PaletteCommand, handlers: PaletteHandlers): void {
  switch (command.action) {
    case "navigate": return handlers.onNavigate(command.labelId);
    case "search": return handlers.onSearch();
    case "settings": return handlers.onSettings();
    case "compose": return handlers.onCompose();
    case "toggleTheme": return handlers.onToggleTheme();
  }
}
