// The look of a key label.
import type { ComponentChildren, JSX } from "preact";

export const KEY_CAP_STYLE: JSX.CSSProperties = {
  padding: "2px 6px",
  background: "var(--kbd-bg)",
  color: "var(--kbd-color)",
  border: "1px solid var(--kbd-border)",
  borderRadius: "4px",
  fontSize: "11px",
  fontWeight: 500,
  lineHeight: "16px",
  fontFamily: "-apple-system, BlinkMacSystemFont, 'Segoe UI', system-ui, sans-serif",
  display: "inline-block",
  textAlign: "center",
  minWidth: "18px",
};

export interface KeyCapProps {
  children: ComponentChildren;
  /** Overrides for views that draw it smaller (font size, padding). */
  style?: JSX.CSSProperties;
}

export function KeyCap({ children, style }: KeyCapProps) {
  return <kbd style={style ? { ...KEY_CAP_STYLE, ...style } : KEY_CAP_STYLE}>{children}</kbd>;
}
