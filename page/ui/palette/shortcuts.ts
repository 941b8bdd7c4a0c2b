// The keyboard shortcut reference shown in the settings view.

export interface ShortcutEntry {
  keys: readonly string[];
  description: string;
}

export const SHORTCUT_REFERENCE: readonly ShortcutEntry[] = [
  { keys: ["j", "k"], description: "Navigate up / down" },
  { keys: ["→", "Enter"], description: "Open thread" },
  { keys: ["←", "Esc"], description: "Go back" },
  { keys: ["e"], description: "Archive" },
  { keys: ["s"], description: "Star / unstar" },
  { keys: ["#"], description: "Trash" },
  { keys: ["c"], description: "Compose" },
  { keys: ["r"], description: "Reply" },
  { keys: ["/"], description: "Search" },
  { keys: ["⌘K"], description: "Command palette" },
  { keys: ["⌘↩"], description: "Send message" },
];
