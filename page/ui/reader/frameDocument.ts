// The document an HTML mail is shown in: a forced light look, tracking pixels
// hidden, and one script of our own that repairs near-white text, reports the
// content height and hands link clicks to the page. The mail's markup goes in
// unchanged; what keeps it from running is the content security policy below,
// which admits only our script, and the frame's sandbox.

/**
 * The frame's own script. Kept free of template placeholders: its SHA-256 is
 * pinned in FRAME_SCRIPT_HASH, and the policy admits exactly this text.
 */
export const FRAME_SCRIPT = `(function () {
  var root = document.documentElement;
  var RGB = /^rgba?\\((\\d+),\\s*(\\d+),\\s*(\\d+)(?:,\\s*([0-9.]+))?\\)$/;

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

  // Text meant for a dark mode the frame never shows would be white on white.
  var all = document.body ? document.body.querySelectorAll("*") : [];
  for (var i = 0; i < all.length; i++) {
    var element = all[i];
    var fg = channels(getComputedStyle(element).color);
    if (!fg || fg.r <= 200 || fg.g <= 200 || fg.b <= 200) continue;
    var bg = backgroundOf(element);
    if (0.299 * bg.r + 0.587 * bg.g + 0.114 * bg.b > 160) {
      element.style.setProperty("color", "#1a1a1a", "important");
    }
  }

  function report() {
    var height = root.scrollHeight;
    if (height > 0) parent.postMessage({ type: "iframe-height", height: height }, "*");
  }

  function anchorOf(target) {
    for (var node = target; node; node = node.parentNode) {
      if (node.tagName === "A") return node;
    }
    return null;
  }

  // Links never navigate the frame. Only a click the user really made reaches
  // the page; a synthetic one is swallowed.
  document.addEventListener("click", function (event) {
    var anchor = anchorOf(event.target);
    if (!anchor) return;
    var href = typeof anchor.href === "string" ? anchor.href : "";
    if (!href) return;
    event.preventDefault();
    event.stopPropagation();
    if (!event.isTrusted) return;
    parent.postMessage({ type: "open-url", url: href }, "*");
  }, true);
  document.addEventListener("auxclick", function (event) {
    if (anchorOf(event.target)) event.preventDefault();
  }, true);

  var images = document.querySelectorAll("img");
  for (var j = 0; j < images.length; j++) images[j].addEventListener("load", report);

  report();
  setTimeout(report, 200);
})();`;

/** base64 SHA-256 of FRAME_SCRIPT, as the policy's hash source wants it. */
export const FRAME_SCRIPT_HASH = "sha256-f4W+MloiBEYQbn5A6auYRx3wjWPgYM3seeQ/Rra3niE=";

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

/**
 * The first policy lets the mail's images, styles, fonts and media load and
 * refuses everything that could run, embed, submit or re-base: no plugins, no
 * nested frames, no workers, no requests from script, no forms, no <base>.
 * Its script source is the hash of our script.
 */
export const FRAME_POLICY = [
  "default-src 'none'",
  `script-src '${FRAME_SCRIPT_HASH}'`,
  "style-src * data: 'unsafe-inline'",
  "img-src * data: blob:",
  "font-src * data:",
  "media-src * data: blob:",
  "object-src 'none'",
  "frame-src 'none'",
  "child-src 'none'",
  "worker-src 'none'",
  "connect-src 'none'",
  "form-action 'none'",
  "base-uri 'none'",
].join("; ");

/**
 * The second policy is enforced beside the first, so a script must match the
 * hash AND carry this frame's fresh nonce. A mail cannot guess the nonce, and
 * markup that steals it (an unclosed tag swallowing our script's attributes)
 * gets a script that fails the hash.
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

/** The whole frame document for HTML mail `html`; the mail goes in as is. */
export function buildFrameDocument(html: string, nonce: string = freshNonce()): string {
  return (
    "<!DOCTYPE html>" +
    '<html style="color-scheme: light only;">' +
    "<head>" +
    '<meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${FRAME_POLICY}">` +
    `<meta http-equiv="Content-Security-Policy" content="${noncePolicy(nonce)}">` +
    '<meta name="viewport" content="width=device-width, initial-scale=1">' +
    '<meta name="color-scheme" content="light only">' +
    '<meta name="supported-color-schemes" content="light only">' +
    `<style>${FRAME_STYLE}</style>` +
    "</head>" +
    "<body>" +
    html +
    `<script nonce="${nonce}">${FRAME_SCRIPT}</script>` +
    "</body>" +
    "</html>"
  );
}

/** Tallest frame the page draws; taller content is cut rather than laid out. */
export const MAX_FRAME_HEIGHT = 100_000;

/**
 * A reported height as a whole number of pixels within 0..MAX_FRAME_HEIGHT,
 * or undefined when the report is not a finite number.
 */
export function clampFrameHeight(value: unknown): number | undefined {
  if (typeof value !== "number" || !Number.isFinite(value)) return undefined;
  return Math.min(MAX_FRAME_HEIGHT, Math.max(0, Math.ceil(value)));
}
