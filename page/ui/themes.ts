// The two palettes. Every colour of the page is one of these custom
// properties, set on the root element by the active theme.

export type Palette = Readonly<Record<string, string>>;

export const DARK_PALETTE: Palette = {
  "--bg": "#13120a",
  "--bg-subtle": "#1b1912",
  "--bg-hover": "#23221a",
  "--bg-active": "#2c2b22",
  "--border": "#2a2920",
  "--text": "#edecec",
  "--text-secondary": "#8a8980",
  "--text-muted": "#5c5b52",
  "--accent": "#5a9bf0",
  "--unread": "#f5f5f0",
  "--starred": "#e6b828",
  "--danger": "#ef4444",
  "--kbd-bg": "rgba(255, 255, 255, 0.08)",
  "--kbd-color": "rgba(255, 255, 255, 0.45)",
  "--kbd-border": "rgba(255, 255, 255, 0.1)",
};

export const LIGHT_PALETTE: Palette = {
  "--bg": "#f7f7f4",
  "--bg-subtle": "#f2f1ee",
  "--bg-hover": "#edece8",
  "--bg-active": "#e7e6e1",
  "--border": "#dddcd7",
  "--text": "#26251e",
  "--text-secondary": "#6e6d65",
  "--text-muted": "#a09f97",
  "--accent": "#2563eb",
  "--unread": "#1a1912",
  "--starred": "#b8930a",
  "--danger": "#dc2626",
  "--kbd-bg": "rgba(0, 0, 0, 0.05)",
  "--kbd-color": "rgba(0, 0, 0, 0.4)",
  "--kbd-border": "rgba(0, 0, 0, 0.1)",
};

export const DARK_SCHEME_QUERY = "(prefers-color-scheme: dark)";

/** "system" follows the desktop; any other value, even an unknown one, stands for itself. */
export function resolveTheme(theme: string, prefersDark: boolean): string {
  if (theme === "system") return prefersDark ? "dark" : "light";
  return theme;
}

export function paletteFor(resolved: string): Palette {
  return resolved === "light" ? LIGHT_PALETTE : DARK_PALETTE;
}

export function applyPalette(root: HTMLElement, palette: Palette): void {
  for (const [name, value] of Object.entries(palette)) root.style.setProperty(name, value);
}
