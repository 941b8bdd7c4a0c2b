// The shortcut reference over the screen, for `?`. Escape, `?` or a click
// outside closes it.
import { useEffect, useRef } from "preact/hooks";
import * as look from "../search/overlayStyles";
import { ShortcutReference } from "../settingsView/SettingsView";
import "./triage.css";

export interface ShortcutOverlayProps {
  onClose: () => void;
}

export function ShortcutOverlay({ onClose }: ShortcutOverlayProps) {
  // The list takes the focus, so the arrow and page keys scroll it.
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => list.current?.focus(), []);
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape" || event.key === "?") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    }
  };
  return (
    <div style={look.dimmingLayer} onClick={onClose} data-testid="shortcut-overlay">
      <div
        style={{ ...look.panel, maxHeight: "70vh" }}
        role="dialog"
        aria-label="Keyboard shortcuts"
        onClick={(event) => event.stopPropagation()}
        onKeyDown={onKeyDown}
      >
        <div style={look.inputRow}>
          <span style={{ fontSize: "14px", fontWeight: 600, color: "var(--text)" }}>Keyboard shortcuts</span>
        </div>
        <div ref={list} tabIndex={-1} class="shortcut-overlay-body">
          <ShortcutReference />
        </div>
      </div>
    </div>
  );
}
