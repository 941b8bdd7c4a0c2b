// The strip of key hints across the bottom of the main column.
import type { Hint } from "./commands/registry";
import { KeyCap } from "./KeyCap";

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
