// The Inbox's first screen as the page itself drew it, kept in local storage
// beside the stored rows it was drawn from, so that the document's first script
// can put it on screen before the page's script is even loaded. Only the page
// writes it (local storage is the app origin's own; mail frames have an opaque
// origin), and what is read back is drawn only when every element and attribute
// is one the screen uses: no script, no handler, no link, no remote load.
import { FIRST_SCREEN_KEY, FIRST_SCREEN_MARKUP_KEY } from "../data/firstScreenCache";
import { loadSettings } from "../ui/storedSettings";
import { ensureSidebarScrollbarStyle } from "../ui/sidebarScrollbar";
import { applyPalette, paletteFor, resolveTheme } from "../ui/themes";
import { DEFAULT_ZOOM, zoomLevel } from "../ui/zoom";

export const STORED_SCREEN_KEY = FIRST_SCREEN_MARKUP_KEY;
const FORMAT = 1;

/** The markup of the first screen and the stored rows' text it shows. */
export interface StoredScreen {
  rows: string;
  html: string;
}

export function storedScreenText(screen: StoredScreen): string {
  return JSON.stringify({ format: FORMAT, rows: screen.rows, html: screen.html });
}

export function parseStoredScreen(text: string | null): StoredScreen | undefined {
  if (text === null) return undefined;
  try {
    const value: unknown = JSON.parse(text);
    const { format, rows, html } = (value ?? {}) as Record<string, unknown>;
    if (format !== FORMAT || typeof rows !== "string" || typeof html !== "string" || html === "") return undefined;
    return { rows, html };
  } catch {
    return undefined;
  }
}

const ELEMENTS = new Set(["div", "span", "nav", "main", "h1", "button", "kbd", "svg", "path", "circle", "rect"]);
const ATTRIBUTES = new Set([
  "class", "id", "role", "tabindex", "type", "style", "data-thread-id", "data-rows",
  "viewbox", "d", "fill", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin",
  "cx", "cy", "r", "rx", "x", "y", "width", "height",
]);
// Declarations of sizes, lengths and keywords: nothing that loads or escapes.
const STYLE_VALUE = /^[\w\s:;.,%()#"'-]*$/;

function attributeAllowed(name: string, value: string): boolean {
  if (name.startsWith("aria-")) return true;
  if (!ATTRIBUTES.has(name)) return false;
  return name !== "style" || (STYLE_VALUE.test(value) && !/url|image|expression/i.test(value));
}

function elementAllowed(element: Element): boolean {
  if (!ELEMENTS.has(element.localName)) return false;
  for (const attribute of element.attributes) {
    if (!attributeAllowed(attribute.name.toLowerCase(), attribute.value)) return false;
  }
  return true;
}

/** The markup as nodes of `doc`, parsed where nothing runs or loads; undefined when any part is not allowed. */
export function allowedMarkup(doc: Document, html: string): DocumentFragment | undefined {
  const template = doc.createElement("template");
  template.innerHTML = html;
  const content = template.content;
  const walker = doc.createTreeWalker(content, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_COMMENT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (node.nodeType !== Node.ELEMENT_NODE || !elementAllowed(node as Element)) return undefined;
  }
  return content;
}

export interface StoredScreenDeps {
  storage: Pick<Storage, "getItem"> | null;
  /** The host's start-up flag: drawn only when it says signed in. */
  signedIn: unknown;
  prefersDark: boolean;
}

/**
 * Puts the stored first screen into `root` when there is one for the stored
 * rows and the page will start signed in, with the theme's palette; the zoom is
 * the host's to set, so a start at another zoom than 100 % draws nothing here.
 * Says whether it drew.
 */
export function drawStoredScreen(root: HTMLElement, { storage, signedIn, prefersDark }: StoredScreenDeps): boolean {
  if (signedIn !== true || storage === null) return false;
  const settings = loadSettings(storage);
  if (zoomLevel(settings.zoom) !== DEFAULT_ZOOM) return false;
  const screen = parseStoredScreen(storage.getItem(STORED_SCREEN_KEY));
  if (screen === undefined || screen.rows !== storage.getItem(FIRST_SCREEN_KEY)) return false;
  const doc = root.ownerDocument;
  const nodes = allowedMarkup(doc, screen.html);
  if (nodes === undefined) return false;
  applyPalette(doc.documentElement, paletteFor(resolveTheme(settings.theme, prefersDark)));
  ensureSidebarScrollbarStyle(doc);
  root.replaceChildren(nodes);
  // The list holds the focus from the start, as the page's own first render has it.
  root.querySelector<HTMLElement>(".thread-list")?.focus({ preventScroll: true });
  return true;
}
