import { memo } from "preact/compat";
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { KeyCap } from "../KeyCap";
import { fieldKeyHandler } from "../keymap";
import { useKeyFieldAfterPaint } from "../keyField";
import * as look from "../search/overlayStyles";
import { FloatingPanel } from "../search/FloatingPanel";
import "../search/overlay.css";
import { availableCommands, matchCommands, runCommand, type PaletteCommand } from "./commands";
import { PaletteIcon } from "./icons";
import type { Command } from "../commands/registry";

/** Handlers are absent when the view they lead to is not plugged in. */
export interface CommandPaletteProps {
  onNavigate: (labelId: string) => void;
  onSearch?: () => void;
  onSettings?: () => void;
  onCompose?: () => void;
  onToggleTheme: () => void;
  /** Present while a thread is open. */
  onReplyAll?: () => void;
  onForward?: () => void;
  /** Present while a compose form is open. */
  onAttachFiles?: () => void;
  /** Runs the registry's other commands (undo, labels, selection...). */
  onCommand?: (command: Command) => void;
  onClose: () => void;
  /**
   * False while closed: the palette stays in the document, out of the window with its
   * field disabled, so that opening it creates and lays out nothing and restyles the
   * panel alone (absent: open).
   */
  open?: boolean;
}

/** A closed palette draws nothing new until it opens, whatever it is handed meanwhile. */
export const CommandPalette = memo(CommandPaletteView, (before, now) => before.open === false && now.open === false);

function CommandPaletteView(props: CommandPaletteProps) {
  const open = props.open ?? true;
  const [query, setQuery] = useState("");
  const [highlighted, setHighlighted] = useState(0);
  const list = useRef<HTMLDivElement>(null);
  const inputRef = useKeyFieldAfterPaint<HTMLInputElement>("palette", open);
  const threadOpen = props.onReplyAll !== undefined || props.onForward !== undefined;
  const composing = props.onAttachFiles !== undefined;
  const matches = useMemo(() => matchCommands(query, availableCommands(threadOpen, undefined, composing)), [query, threadOpen, composing]);

  // Closed, it starts afresh for the next opening, after the frame that hid it.
  useEffect(() => {
    if (open) return;
    setQuery("");
    setHighlighted(0);
    if (list.current) list.current.scrollTop = 0;
  }, [open]);

  // Each time the list is worked out anew the highlight returns to the top;
  // a blank query keeps the very same table, so its highlight stays.
  const lastMatches = useRef(matches);
  if (lastMatches.current !== matches) {
    lastMatches.current = matches;
    if (highlighted !== 0) setHighlighted(0);
  }

  const run = (index: number) => {
    const command = matches[index];
    if (!command) return;
    runCommand(command, {
      onNavigate: props.onNavigate,
      onSearch: () => props.onSearch?.(),
      onSettings: () => props.onSettings?.(),
      onCompose: () => props.onCompose?.(),
      onToggleTheme: props.onToggleTheme,
      onReplyAll: props.onReplyAll,
      onForward: props.onForward,
      onAttachFiles: props.onAttachFiles,
      onCommand: props.onCommand,
    });
  };

  // The rows call the latest run through a callback that stays the same, so that
  // opening the palette renders its frame and field but not its rows.
  const latestRun = useRef(run);
  latestRun.current = run;
  const runRow = useCallback((index: number) => latestRun.current(index), []);

  const onKeyDown = fieldKeyHandler({
    arrowdown: () => setHighlighted((index) => Math.max(0, Math.min(matches.length - 1, index + 1))),
    arrowup: () => setHighlighted((index) => Math.max(0, index - 1)),
    enter: () => run(highlighted),
    escape: () => props.onClose(),
  });

  return (
    <FloatingPanel testId="command-palette" label="Command palette" onClose={props.onClose} open={open}>
      <div style={look.inputRow}>
        <span style={{ color: "var(--text-muted)", fontSize: "14px" }} aria-hidden="true">
          ⌘
        </span>
        <input
          ref={inputRef}
          {...look.quietInputProps}
          placeholder="Type a command..."
          role="combobox"
          aria-label="Command"
          aria-expanded="true"
          aria-controls="palette-commands"
          aria-activedescendant={matches.length > 0 ? `palette-command-${highlighted}` : undefined}
          style={look.input}
          value={query}
          onInput={(event) => setQuery((event.currentTarget as HTMLInputElement).value)}
          onKeyDown={onKeyDown}
        />
      </div>
      <div ref={list} style={look.list} id="palette-commands" role="listbox" aria-label="Commands">
        <PaletteRows matches={matches} highlighted={highlighted} onHighlight={setHighlighted} onRun={runRow} />
      </div>
    </FloatingPanel>
  );
}

interface PaletteRowsProps {
  matches: readonly PaletteCommand[];
  highlighted: number;
  onHighlight: (index: number) => void;
  onRun: (index: number) => void;
}

/** The command rows; they render again only when the list or the highlight changes. */
const PaletteRows = memo(function PaletteRows({ matches, highlighted, onHighlight, onRun }: PaletteRowsProps) {
  if (matches.length === 0) return <div style={look.emptyNote}>No matching commands</div>;
  return (
    <>
      {matches.map((command, index) => (
        <div
          key={command.id}
          id={`palette-command-${index}`}
          role="option"
          aria-selected={index === highlighted}
          aria-label={command.label}
          class={look.rowClass(index === highlighted)}
          onMouseEnter={() => onHighlight(index)}
          onClick={() => onRun(index)}
        >
          <span style={ICON_BOX}>
            <PaletteIcon name={command.icon} />
          </span>
          <span style={LABEL}>{command.label}</span>
          {command.shortcut !== undefined && <KeyCap>{command.shortcut}</KeyCap>}
        </div>
      ))}
    </>
  );
});

const ICON_BOX = { width: "18px", height: "18px", flexShrink: 0, opacity: 0.7, display: "flex", color: "var(--text)" } as const;
const LABEL = { flex: 1, fontSize: "13px", color: "var(--text)" } as const;
