// The floating overlay look shared by search and the command palette.
import type { JSX } from "preact";
import { pageConfig } from "../../config";

type Style = JSX.CSSProperties;

// The blur behind the panel only where it is cheap: drawn in software, blurring
// the whole window takes hundreds of milliseconds, and the overlay must show in
// the frame after its key. The dimming stays either way.
const blur: Style = pageConfig().softwareRendering ? {} : { backdropFilter: "blur(4px)", WebkitBackdropFilter: "blur(4px)" };

export const dimmingLayer: Style = {
  position: "fixed",
  inset: 0,
  zIndex: 100,
  background: "rgba(0, 0, 0, 0.5)",
  ...blur,
  display: "flex",
  justifyContent: "center",
  alignItems: "flex-start",
  paddingTop: "120px",
};

/** The dimming alone, for a panel that is placed on its own (FloatingPanel). */
export const dimming: Style = {
  position: "fixed",
  inset: 0,
  zIndex: 100,
  background: "rgba(0, 0, 0, 0.5)",
  ...blur,
};

export const panel: Style = {
  width: "100%",
  maxWidth: "640px",
  maxHeight: "60vh",
  display: "flex",
  flexDirection: "column",
  background: "var(--bg)",
  border: "1px solid var(--border)",
  borderRadius: "12px",
  overflow: "hidden",
  boxShadow: "0 16px 48px rgba(0, 0, 0, 0.3)",
};

/** The panel where the dimming layer's flex box puts it: centred, 120px from the top, above the dimming. */
export const floatingPanel: Style = {
  ...panel,
  position: "fixed",
  zIndex: 100,
  top: "120px",
  left: 0,
  right: 0,
  margin: "0 auto",
};

/** The same without its shadow, for the panel's first frame (FloatingPanel). */
export const floatingPanelFirstFrame: Style = { ...floatingPanel, boxShadow: "none" };

/**
 * Closed: laid out as it would show, but moved out of the window rather than hidden,
 * since visibility is inherited and showing it again would restyle every element of
 * the panel; moving it back restyles the panel alone and repaints its rectangle.
 */
export const floatingPanelHidden: Style = { ...floatingPanelFirstFrame, transform: "translateX(-10000px)" };

export const inputRow: Style = {
  display: "flex",
  alignItems: "center",
  padding: "12px 16px",
  gap: "8px",
  borderBottom: "1px solid var(--border)",
  flexShrink: 0,
};

export const input: Style = {
  flex: 1,
  minWidth: 0,
  background: "transparent",
  border: "none",
  outline: "none",
  color: "var(--text)",
  fontSize: "15px",
  fontFamily: "inherit",
};

export const list: Style = { overflowY: "auto", flex: 1, minHeight: 0 };

// Rows are styled by class (overlay.css) so that the highlight is one class flip.
export function rowClass(highlighted: boolean): string {
  return highlighted ? "overlay-row highlighted" : "overlay-row";
}

export const emptyNote: Style = {
  padding: "24px",
  textAlign: "center",
  color: "var(--text-muted)",
  fontSize: "13px",
};

export const oneLine: Style = { whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" };

// Input settings shared by both overlays: no browser help while typing.
export const quietInputProps = {
  type: "text",
  autoComplete: "off",
  autoCorrect: "off",
  autoCapitalize: "off",
  spellcheck: false,
} as const;
