// The label picker of `l` and `v`: an overlay like the palette whose input
// filters the user's labels. Enter toggles (label) or moves to (move) the
// highlighted label; the last entry creates a label of the typed name.
import { useMemo, useRef, useState } from "preact/hooks";
import { fieldKeyHandler } from "../keymap";
import { useClaimField } from "../keyField";
import * as look from "../search/overlayStyles";
import "../search/overlay.css";
import type { GmailLabel } from "../../data/gmail";
import { pickerEntries, type LabelPresence, type PickerEntry, type PickerMode } from "./pickerEntries";

export interface LabelPickerProps {
  mode: PickerMode;
  labels: readonly GmailLabel[];
  presence: (labelId: string) => LabelPresence;
  onPick: (labelId: string) => void;
  onCreate: (name: string) => void;
  onClose: () => void;
}

const PLACEHOLDER: Record<PickerMode, string> = { label: "Label as...", move: "Move to...", goto: "Go to label..." };
const MARK: Record<LabelPresence, string> = { all: "✓", some: "–", none: "" };

function entryText(entry: PickerEntry): string {
  return entry.kind === "create" ? `Create label "${entry.name}"` : entry.name;
}

export function LabelPicker(props: LabelPickerProps) {
  const [query, setQuery] = useState("");
  const [highlighted, setHighlighted] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const entries = useMemo(
    () => pickerEntries(props.labels, query, props.presence, props.mode !== "goto"),
    [props.labels, query, props.presence, props.mode],
  );

  // Handed to the key owner as it mounts: the name typed right after l or v lands here whole.
  useClaimField("picker", () => inputRef.current);

  const choose = (index: number) => {
    const entry = entries[index];
    if (entry === undefined) return;
    if (entry.kind === "create") props.onCreate(entry.name);
    else props.onPick(entry.id);
  };

  const onKeyDown = fieldKeyHandler({
    arrowdown: () => setHighlighted((index) => Math.max(0, Math.min(entries.length - 1, index + 1))),
    arrowup: () => setHighlighted((index) => Math.max(0, index - 1)),
    enter: () => choose(Math.min(highlighted, entries.length - 1)),
    escape: () => props.onClose(),
  });

  return (
    <div style={look.dimmingLayer} onClick={props.onClose} data-testid="label-picker">
      <div style={look.panel} onClick={(event) => event.stopPropagation()} role="dialog" aria-label={PLACEHOLDER[props.mode]}>
        <div style={look.inputRow}>
          <input
            ref={inputRef}
            {...look.quietInputProps}
            aria-label={PLACEHOLDER[props.mode]}
            placeholder={PLACEHOLDER[props.mode]}
            style={look.input}
            value={query}
            onInput={(event) => {
              setQuery((event.currentTarget as HTMLInputElement).value);
              setHighlighted(0);
            }}
            onKeyDown={onKeyDown}
          />
        </div>
        <div style={look.list} role="listbox">
          {entries.length === 0 ? (
            <div style={look.emptyNote}>{props.mode === "goto" ? "No matching labels" : "No labels yet: type a name to create one"}</div>
          ) : (
            entries.map((entry, index) => (
              <div
                key={entry.kind === "create" ? "\0create" : entry.id}
                role="option"
                aria-selected={index === highlighted}
                class={look.rowClass(index === highlighted)}
                onMouseEnter={() => setHighlighted(index)}
                onClick={() => choose(index)}
              >
                <span class="picker-check">{entry.kind === "label" && props.mode === "label" ? MARK[entry.presence] : ""}</span>
                <span style={{ flex: 1, fontSize: "13px", color: "var(--text)", ...look.oneLine }}>{entryText(entry)}</span>
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
