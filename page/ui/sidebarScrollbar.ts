// The sidebar's hidden scroll bar: a style element of its own, added by the
// sidebar's first render or by the document's first script when it draws the
// stored first screen.

export const SCROLLBAR_STYLE_ID = "sidebar-scrollbar-style";

/** Hides the scroll bar of the sidebar's scrolling area; added once and never removed. */
export function ensureSidebarScrollbarStyle(doc: Document): void {
  if (doc.getElementById(SCROLLBAR_STYLE_ID) !== null) return;
  const style = doc.createElement("style");
  style.id = SCROLLBAR_STYLE_ID;
  style.textContent =
    ".sidebar-scroll { scrollbar-width: none; } .sidebar-scroll::-webkit-scrollbar { display: none; }";
  doc.head.appendChild(style);
}
