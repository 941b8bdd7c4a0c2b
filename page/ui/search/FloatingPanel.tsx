// The panel search and the palette float in, over the whole window, which a
// dimming layer darkens around it.
import type { ComponentChildren } from "preact";
import { useOneFrameLate } from "../oneFrameLate";
import * as look from "./overlayStyles";

export interface FloatingPanelProps {
  /** Carried while the panel shows. */
  testId: string;
  /** The dialog's accessible name. */
  label: string;
  /** A click outside the panel. */
  onClose: () => void;
  /**
   * False: the panel stays in the document, out of the window and not announced;
   * a view that keeps it so disables its fields meanwhile, so that none takes the focus.
   */
  open?: boolean;
  children: ComponentChildren;
}

/**
 * The panel shows in the frame after the key that opens it; the dimming and the
 * panel's shadow in the frame after that. Drawn in software, the dimming repaints
 * the whole window and blurring the 48px shadow costs more than the rest of the
 * panel, so the first frame draws the panel's rectangle alone. The panel is a
 * fixed box of its own, where the dimming layer's flex box put it, so that nothing
 * covers the window in that frame. The wrapper takes no part in the layout.
 */
export function FloatingPanel({ testId, label, onClose, open = true, children }: FloatingPanelProps) {
  const dimmed = useOneFrameLate(open);
  return (
    <div class="floating-overlay" onClick={onClose} data-testid={open ? testId : undefined}>
      {dimmed ? <div class="floating-dimming" style={look.dimming} /> : null}
      <div
        style={dimmed ? look.floatingPanel : open ? look.floatingPanelFirstFrame : look.floatingPanelHidden}
        role="dialog"
        aria-modal={open ? "true" : undefined}
        aria-hidden={open ? undefined : "true"}
        aria-label={label}
        onClick={(event) => event.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}
