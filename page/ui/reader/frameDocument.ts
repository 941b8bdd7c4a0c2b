// The document an HTML mail is shown in: a forced light look, tracking pixels
// removed, and one script of our own that repairs near-white text, reports the
// content height, and hands link clicks and hovers to the page. The frame's
// own style and script sit in the head, ahead of the mail, so markup the mail
// leaves open cannot swallow them. What keeps the mail's own script from
// running is the content security policy below, which admits only ours, and
// the frame's sandbox; what keeps its remote content from loading until the
// user allows it is the same policy (and, behind it, the host).
import { prepareMail } from "./mailMarkup";

/**
 * The frame's own script. Kept free of template placeholders: its SHA-256 is
 * pinned in FRAME_SCRIPT_HASH, and the policy admits exactly this text. It
 * waits for DOMContentLoaded, since it runs before the mail is parsed.
 */
export const FRAME_SCRIPT = `(function () {
  var root = document.documentElement;
  var RGB = /^rgba?\\((\\d+),\\s*(\\d+),\\s*(\\d+)(?:,\\s*([0-9.]+))?\\)$/;
  var XLINK = "http://www.w3.org/1999/xlink";
  var MATHML = "http://www.w3.org/1998/Math/MathML";
  // Longest stretch the repair pass keeps the thread, which the page shares.
  var SLICE_MS = 8;
  // The page's tallest frame (MAX_FRAME_HEIGHT): a mail taller scrolls in it.
  var MAX_HEIGHT = 100000;

  function post(message) {
    parent.postMessage(message, "*");
  }

  function channels(text) {
    var m = RGB.exec(text);
    if (!m) return null;
    return { r: +m[1], g: +m[2], b: +m[3], a: m[4] === undefined ? 1 : +m[4] };
  }

  function backgroundOf(element) {
    for (var node = element; node && node !== root; node = node.parentElement) {
      var bg = channels(getComputedStyle(node).backgroundColor);
      if (bg && bg.a > 0.1) return bg;
    }
    return { r: 255, g: 255, b: 255, a: 1 };
  }

  function repair(element) {
    var fg = channels(getComputedStyle(element).color);
    if (!fg || fg.r <= 200 || fg.g <= 200 || fg.b <= 200) return;
    var bg = backgroundOf(element);
    if (0.299 * bg.r + 0.587 * bg.g + 0.114 * bg.b > 160) {
      element.style.setProperty("color", "#1a1a1a", "important");
    }
  }

  // Text meant for a dark mode the frame never shows would be white on white.
  // A huge mail is repaired in slices, so keys reach the page in between.
  function repairFrom(walker) {
    var started = Date.now();
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      repair(node);
      if (Date.now() - started >= SLICE_MS) {
        setTimeout(function () { repairFrom(walker); }, 0);
        return;
      }
    }
  }

  function tall() {
    return root.scrollHeight > MAX_HEIGHT;
  }

  // The last of the page's scroll orders this document followed.
  var followed = 0;

  // The page's scroll keys read a tall mail on through its own scrolling, so it
  // hears where the document is scrolled, and which of its orders that follows.
  // The document is in standards mode (it opens with a doctype), so its root
  // element is what scrolls; document.scrollingElement a mail could shadow.
  function reportScroll() {
    if (!tall()) return;
    post({ type: "frame-scroll", top: root.scrollTop, max: Math.max(0, root.scrollHeight - root.clientHeight), seq: followed });
  }

  // Under the cap the frame is as tall as the mail and never scrolls; over it
  // the rest would be cut off, so the frame scrolls itself, without animation,
  // so that each position it reports is where it is.
  function report() {
    var height = root.scrollHeight;
    if (height <= 0) return;
    if (tall()) {
      root.style.setProperty("overflow", "auto", "important");
      root.style.setProperty("scroll-behavior", "auto", "important");
    } else {
      root.style.removeProperty("overflow");
      root.style.removeProperty("scroll-behavior");
    }
    post({ type: "iframe-height", height: height });
    reportScroll();
  }

  // The nearest link on the event's path, through shadow roots: HTML and SVG
  // a, area, and MathML elements with an href.
  function linkOf(event) {
    var path = event.composedPath ? event.composedPath() : [event.target];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (!node || node.nodeType !== 1) continue;
      var name = node.localName;
      if ((name === "a" || name === "area") && (node.hasAttribute("href") || node.hasAttributeNS(XLINK, "href"))) return node;
      if (node.namespaceURI === MATHML && node.hasAttribute("href")) return node;
    }
    return null;
  }

  function hrefOf(link) {
    var raw = link.getAttribute("href");
    if (raw === null) raw = link.getAttributeNS(XLINK, "href") || "";
    return raw.replace(/^[\\t\\n\\f\\r ]+|[\\t\\n\\f\\r ]+$/g, "");
  }

  function textOf(link) {
    var text = link.localName === "area" ? link.getAttribute("alt") || "" : link.textContent || "";
    return text.replace(/\\s+/g, " ").trim().slice(0, 500);
  }

  function userActivated(event) {
    if (!event.isTrusted) return false;
    var activation = navigator.userActivation;
    return !activation || activation.isActive;
  }

  // "#name" scrolls to that place in the mail; the page owns the scrolling.
  function scrollToFragment(fragment) {
    var id = fragment;
    try { id = decodeURIComponent(fragment); } catch (e) {}
    var target = id === "" || id.toLowerCase() === "top" ? root : document.getElementById(id) || document.getElementsByName(id)[0];
    if (!target) return;
    var top = target === root ? 0 : target.getBoundingClientRect().top - root.getBoundingClientRect().top;
    // A place in a mail taller than the frame may lie below the frame's box:
    // the frame scrolls it into its upper half, the page brings that in view.
    var shown = 0;
    if (tall()) {
      if (top < root.scrollTop || top - root.scrollTop > root.clientHeight / 2) {
        root.scrollTop = Math.max(0, top - root.clientHeight / 2);
      }
      shown = root.scrollTop;
    }
    post({ type: "scroll-to", top: top - shown });
  }

  // Links never navigate the frame. Only a click the user really made reaches
  // the page, with the link's address as written and its visible text.
  document.addEventListener("click", function (event) {
    var link = linkOf(event);
    if (!link) return;
    event.preventDefault();
    event.stopPropagation();
    if (!userActivated(event)) return;
    var href = hrefOf(link);
    if (href.charAt(0) === "#") scrollToFragment(href.slice(1));
    else post({ type: "open-url", url: href, text: textOf(link) });
  }, true);
  document.addEventListener("auxclick", function (event) {
    if (linkOf(event)) event.preventDefault();
  }, true);

  // The page shows where the link under the pointer goes.
  var hovered = null;
  function hover(link) {
    if (link === hovered) return;
    hovered = link;
    post({ type: "link-hover", url: link ? hrefOf(link) : null });
  }
  document.addEventListener("mouseover", function (event) { hover(linkOf(event)); }, true);
  document.addEventListener("mouseout", function (event) {
    if (!event.relatedTarget) hover(null);
  }, true);

  // The frame has no fields, so a key the user pressed in it is the app's:
  // it goes to the page, except Tab and copying or selecting the mail's text.
  // A non-Latin layout's letter stands for its physical key's, as the engine's
  // own Ctrl+C and Ctrl+A take it ("с" on Russian is Ctrl+C).
  document.addEventListener("keydown", function (event) {
    if (!event.isTrusted || event.key === "Tab") return;
    var key = event.key.toLowerCase();
    var nonLatin = key.length === 1 && key.charCodeAt(0) > 0x24f && /\\p{L}/u.test(key);
    var physical = nonLatin && /^Key[A-Z]$/.test(event.code) ? event.code.charAt(3).toLowerCase() : key;
    if ((event.ctrlKey || event.metaKey) && (physical === "c" || physical === "a")) return;
    event.preventDefault();
    post({ type: "key", key: event.key, ctrl: event.ctrlKey, meta: event.metaKey, shift: event.shiftKey,
      code: event.code, capsLock: event.getModifierState("CapsLock") });
  }, true);

  // A tall mail's document moves for the page's scroll keys, and for no one
  // else: only a message whose source is the page's window is followed.
  window.addEventListener("message", function (event) {
    if (event.source !== parent || !tall()) return;
    var data = event.data;
    if (!data || data.type !== "scroll-frame") return;
    if (typeof data.top !== "number" || !isFinite(data.top) || typeof data.seq !== "number" || !isFinite(data.seq)) return;
    followed = data.seq;
    root.scrollTop = Math.max(0, data.top);
    reportScroll();
  });
  document.addEventListener("scroll", reportScroll);

  // Remote content the policy held back: the page offers to show it.
  var toldBlocked = false;
  document.addEventListener("securitypolicyviolation", function (event) {
    if (toldBlocked || !/^(img|style|font|media)-src/.test(event.effectiveDirective || "")) return;
    toldBlocked = true;
    post({ type: "remote-blocked" });
  });

  document.addEventListener("DOMContentLoaded", function () {
    if (document.body) repairFrom(document.createTreeWalker(document.body, 1));
    var images = document.querySelectorAll("img");
    for (var j = 0; j < images.length; j++) images[j].addEventListener("load", report);
    report();
    setTimeout(report, 200);
  });
})();`;

/** base64 SHA-256 of FRAME_SCRIPT, as the policy's hash source wants it. */
export const FRAME_SCRIPT_HASH = "sha256-VIwUweeda0lwxfzcQTtXhHg9ra0gDZgpAb6OwIXXiAU=";

const FRAME_STYLE = `:root { color-scheme: light only; }
*, *::before, *::after { box-sizing: border-box; }
html, body {
  margin: 0;
  padding: 16px;
  background: white !important;
  color: #1a1a1a;
  font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif;
  font-size: 14px;
  line-height: 1.6;
  -webkit-font-smoothing: antialiased;
  overflow: hidden;
  word-break: break-word;
  max-width: 100%;
}
img { max-width: 100%; height: auto; }
img[width="1"], img[height="1"], img[width="0"], img[height="0"] { display: none !important; }`;

/** Whether a frame's remote images, styles, fonts and media may load. */
export type RemoteContent = "blocked" | "allowed";

/** The sources a mail's own resources may come from, by what the user allowed. */
const RESOURCE_SOURCES: Record<RemoteContent, string[]> = {
  // Only what the mail carries itself: data: URLs (inline cid: parts arrive as such).
  blocked: ["style-src data: 'unsafe-inline'", "img-src data:", "font-src data:", "media-src data:"],
  allowed: ["style-src * data: 'unsafe-inline'", "img-src * data: blob:", "font-src * data:", "media-src * data: blob:"],
};

/**
 * The first policy admits the mail's resources as the user allowed them and
 * refuses everything that could run, embed, submit or re-base: no plugins, no
 * nested frames, no workers, no requests from script, no forms, no <base>.
 * Its script source is the hash of our script.
 */
export function framePolicy(remote: RemoteContent): string {
  return [
    "default-src 'none'",
    `script-src '${FRAME_SCRIPT_HASH}'`,
    ...RESOURCE_SOURCES[remote],
    "object-src 'none'",
    "frame-src 'none'",
    "child-src 'none'",
    "worker-src 'none'",
    "connect-src 'none'",
    "form-action 'none'",
    "base-uri 'none'",
  ].join("; ");
}

/** The policy of a frame whose remote content is held back. */
export const FRAME_POLICY = framePolicy("blocked");

/**
 * The second policy is enforced beside the first, so a script must match the
 * hash AND carry this frame's fresh nonce. A mail cannot guess the nonce.
 */
export function noncePolicy(nonce: string): string {
  return `script-src 'nonce-${nonce}'`;
}

/** 128 random bits as base64, fresh for every frame document. */
export function freshNonce(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  const bytes = random(new Uint8Array(16));
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

export interface FrameDocumentOptions {
  remote?: RemoteContent;
  nonce?: string;
}

/**
 * The whole frame document for HTML mail `html`. The mail goes in as the
 * sender wrote it, less what `prepareMail` takes out.
 */
export function buildFrameDocument(html: string, options: FrameDocumentOptions = {}): string {
  const { remote = "blocked", nonce = freshNonce() } = options;
  return (
    "<!DOCTYPE html>" +
    '<html style="color-scheme: light only;">' +
    "<head>" +
    '<meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${framePolicy(remote)}">` +
    `<meta http-equiv="Content-Security-Policy" content="${noncePolicy(nonce)}">` +
    '<meta name="referrer" content="no-referrer">' +
    '<meta name="viewport" content="width=device-width, initial-scale=1">' +
    '<meta name="color-scheme" content="light only">' +
    '<meta name="supported-color-schemes" content="light only">' +
    `<style>${FRAME_STYLE}</style>` +
    `<script nonce="${nonce}">${FRAME_SCRIPT}</script>` +
    "</head>" +
    "<body>" +
    prepareMail(html) +
    "</body>" +
    "</html>"
  );
}

/**
 * Tallest frame the page draws; taller content scrolls inside the frame
 * (the frame script holds the same figure).
 */
export const MAX_FRAME_HEIGHT = 100_000;

/** Whether a reported content height is taller than the frame the page draws. */
export function frameOverflows(value: unknown): boolean {
  return typeof value === "number" && Number.isFinite(value) && value > MAX_FRAME_HEIGHT;
}

/**
 * A reported height as a whole number of pixels within 0..MAX_FRAME_HEIGHT,
 * or undefined when the report is not a finite number.
 */
export function clampFrameHeight(value: unknown): number | undefined {
  if (typeof value !== "number" || !Number.isFinite(value)) return undefined;
  return Math.min(MAX_FRAME_HEIGHT, Math.max(0, Math.ceil(value)));
}
