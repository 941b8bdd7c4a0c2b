// The strip of key hints across the bottom of the main column.
import { KeyCap } from "./KeyCap";

export interface Hint {
  key: string;
  label: string;
}

export const THREAD_LIST_HINTS: readonly Hint[] = [
  { key: "↑↓", label: "navigate" },
  { key: "→", label: "open" },
  { key: "e", label: "archive" },
  { key: "s", label: "star" },
  { key: "#", label: "trash" },
  { key: "c", label: "compose" },
  { key: "/", label: "search" },
  { key: "⌘K", label: "commands" },
];

export const THREAD_READER_HINTS: readonly Hint[] = [
  { key: "←", label: "back" },
  { key: "e", label: "archive" },
  { key: "r", label: "reply" },
  { key: "/", label: "search" },
  { key: "⌘K", label: "commands" },
];

export const COMPOSE_HINTS: readonly Hint[] = [
  { key: "esc", label: "discard" },
  { key: "⌘↩", label: "send" },
];

export const SETTINGS_HINTS: readonly Hint[] = [
  { key: "esc", label: "back" },
  { key: "/", label: "search" },
  { key: "⌘K", label: "commands" },
];

export interface HintBarProps {
  shortcuts: readonly Hint[];
}

export function HintBar({ shortcuts }: HintBarProps) {
  return (
    <div class="hint-bar">
      {shortcuts.map((hint) => (
        <span class="hint-bar-item" key={hint.key + hint.label}>
          <KeyCap>{hint.key}</KeyCap>
          <span>{hint.label}</span>
        </span>
      ))}
    </div>
  );
}
