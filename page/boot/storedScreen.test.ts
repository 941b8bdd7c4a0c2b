import { FIRST_SCREEN_KEY } from "../data/firstScreenCache";
import { SETTINGS_STORAGE_KEY } from "../ui/storedSettings";
import { LIGHT_PALETTE } from "../ui/themes";
import { allowedMarkup, drawStoredScreen, parseStoredScreen, STORED_SCREEN_KEY, storedScreenText } from "./storedScreen";

const SCREEN =
  '<div class="mailbox"><nav class="sidebar" aria-label="Mailboxes"><svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" aria-hidden="true"><path d="M3 3h18"></path><circle cx="1" cy="1" r="1"></circle></svg></nav>' +
  '<main class="main-column"><div class="thread-list" tabindex="-1" role="listbox" aria-activedescendant="thread-row-a">' +
  '<div class="thread-group" role="none" style="contain-intrinsic-height: auto 40px;"><div class="thread-row selected" id="thread-row-a" data-thread-id="a" role="option" aria-selected="true">Ann</div></div>' +
  '<div class="thread-gap" role="none" data-rows="3" style="height: 120px;"></div></div>' +
  '<kbd style="font-family: -apple-system, &quot;Segoe UI&quot;, sans-serif;">j</kbd></main></div>';

class MapStorage {
  items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
}

describe("the stored first screen's text", () => {
  it("reads back what was written", () => {
    expect(parseStoredScreen(storedScreenText({ rows: "rows", html: SCREEN }))).toEqual({ rows: "rows", html: SCREEN });
  });

  it.each([
    ["nothing", null],
    ["damaged", "{"],
    ["another format", JSON.stringify({ format: 2, rows: "r", html: "<div></div>" })],
    ["no markup", JSON.stringify({ format: 1, rows: "r", html: "" })],
    ["rows of another type", JSON.stringify({ format: 1, rows: [], html: "<div></div>" })],
  ])("is none when %s", (_case, text) => {
    expect(parseStoredScreen(text)).toBeUndefined();
  });
});

describe("markup allowed on screen", () => {
  it("takes the screen's own elements and attributes", () => {
    const nodes = allowedMarkup(document, SCREEN);
    expect(nodes?.querySelectorAll(".thread-row")).toHaveLength(1);
    expect(nodes?.querySelector("svg path")).not.toBeNull();
  });

  it.each([
    ["a script", '<div><script>alert(1)</script></div>'],
    ["a handler", '<div onclick="alert(1)"></div>'],
    ["a handler on an SVG element", '<svg onload="alert(1)"></svg>'],
    ["an image", '<img src="http://tracker.example/p.gif">'],
    ["a link", '<a href="javascript:alert(1)">x</a>'],
    ["a frame", '<iframe srcdoc="x"></iframe>'],
    ["a style element", "<style>body { background: url(http://x.example/) }</style>"],
    ["a remote load in a style attribute", '<div style="background: url(http://x.example/)"></div>'],
    ["an image set in a style attribute", '<div style="background-image: image-set(x)"></div>'],
    ["an escape in a style attribute", '<div style="background: \\75 rl(x)"></div>'],
    ["a form", '<form action="http://x.example/"><button>Go</button></form>'],
    ["an unknown attribute", '<div formaction="x"></div>'],
    ["a comment", "<div><!-- x --></div>"],
  ])("refuses markup with %s", (_case, html) => {
    expect(allowedMarkup(document, html)).toBeUndefined();
  });
});

describe("drawing the stored first screen", () => {
  function storage(fields: { rows?: string | null; screen?: string | null; settings?: Record<string, unknown> } = {}) {
    const stored = new MapStorage();
    const rows = fields.rows === undefined ? "rows" : fields.rows;
    if (rows !== null) stored.items.set(FIRST_SCREEN_KEY, rows);
    const screen = fields.screen === undefined ? storedScreenText({ rows: "rows", html: SCREEN }) : fields.screen;
    if (screen !== null) stored.items.set(STORED_SCREEN_KEY, screen);
    if (fields.settings) stored.items.set(SETTINGS_STORAGE_KEY, JSON.stringify(fields.settings));
    return stored;
  }
  let root: HTMLElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    document.documentElement.removeAttribute("style");
  });
  afterEach(() => root.remove());

  it("draws it with the theme's palette, the list holding the focus", () => {
    const drawn = drawStoredScreen(root, { storage: storage({ settings: { theme: "light" } }), signedIn: true, prefersDark: true });
    expect(drawn).toBe(true);
    expect(root.querySelector(".thread-row.selected")?.textContent).toBe("Ann");
    expect(document.activeElement).toBe(root.querySelector(".thread-list"));
    expect(document.documentElement.style.getPropertyValue("--bg")).toBe(LIGHT_PALETTE["--bg"]);
  });

  it.each([
    ["the host does not say signed in", { signedIn: undefined }],
    ["the host says signed out", { signedIn: false }],
    ["the stored rows are not those it was drawn from", { rows: "other rows" }],
    ["there are no stored rows", { rows: null }],
    ["there is no stored screen", { screen: null }],
    ["the stored screen is damaged", { screen: "{" }],
    ["its markup is not allowed", { screen: storedScreenText({ rows: "rows", html: '<div onclick="x()"></div>' }) }],
    ["the page starts at another zoom", { settings: { zoom: 125 } }],
  ])("draws nothing when %s", (_case, fields: { signedIn?: unknown; rows?: string | null; screen?: string | null; settings?: Record<string, unknown> }) => {
    const signedIn = "signedIn" in fields ? fields.signedIn : true;
    expect(drawStoredScreen(root, { storage: storage(fields), signedIn, prefersDark: true })).toBe(false);
    expect(root.childNodes).toHaveLength(0);
    expect(document.documentElement.getAttribute("style")).toBeNull();
  });

  it("draws nothing without storage", () => {
    expect(drawStoredScreen(root, { storage: null, signedIn: true, prefersDark: true })).toBe(false);
  });
});
