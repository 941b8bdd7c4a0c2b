// The toast at the bottom of the main column: what the last change did, with
// "Undo" and its key. It never takes the keyboard: `z` reaches it through the
// registry like any other key.
import { KeyCap } from "../KeyCap";
import type { Toast } from "./undoHistory";
import "./triage.css";

// The toast's colours are the page's inverted, so the key takes the toast's own text colour.
const TOAST_KEY_CAP_STYLE = { background: "transparent", color: "inherit", borderColor: "currentColor" };

export interface ToastBarProps {
  toast: Toast | null;
  onUndo: () => void;
  onDismiss: () => void;
}

export function ToastBar({ toast, onUndo, onDismiss }: ToastBarProps) {
  if (toast === null) return null;
  return (
    <div class="toast" role="status" aria-live="polite" key={toast.id}>
      <span class="toast-text">{toast.text}</span>
      {toast.undoable ? (
        <button type="button" class="toast-undo" tabIndex={-1} onMouseDown={(event) => event.preventDefault()} onClick={onUndo}>
          Undo <KeyCap style={TOAST_KEY_CAP_STYLE}>z</KeyCap>
        </button>
      ) : null}
      <button
        type="button"
        class="toast-close"
        aria-label="Dismiss"
        tabIndex={-1}
        onMouseDown={(event) => event.preventDefault()}
        onClick={onDismiss}
      >
        ×
      </button>
    </div>
  );
}
