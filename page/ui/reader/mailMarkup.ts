// What is taken out of an HTML mail before it goes into its frame, and whether
// it names remote content at all. Works on the text with a tag matcher that
// follows the HTML tokenizer's rules for attributes (quoted values may hold
// ">"), so it costs one pass over the mail and no parse on the page's thread.
// Everything removed here is also refused by the frame's policy or the host;
// this pass stops what a policy cannot: a refresh, a pixel's request when
// images are shown, a referrer the mail asks for.

// HTML's whitespace; JavaScript's \s also takes in spaces that HTML reads as
// part of a name.
const WS = String.raw`[\t\n\f\r ]`;
const NAME = String.raw`[^\t\n\f\r />][^\t\n\f\r />=]*`;
const VALUE = String.raw`(?:"[^"]*"|'[^']*'|[^\t\n\f\r >"'][^\t\n\f\r >]*)`;
/**
 * One attribute: a name after whitespace or "/" (or straight after a quoted
 * value, which HTML accepts), then optionally "=" and a value. Requiring the
 * separator keeps names from splitting, so a tag without its ">" fails fast.
 */
const ATTRIBUTE = String.raw`(?:[\t\n\f\r /]+|(?<=["']))${NAME}(?:${WS}*=${WS}*${VALUE}?)?`;

function tagPattern(names: string): RegExp {
  return new RegExp(String.raw`<(?:${names})(?=[\t\n\f\r />])(?:${ATTRIBUTE})*[\t\n\f\r /]*>`, "gi");
}

const META_TAG = tagPattern("meta");
const IMG_TAG = tagPattern("img");
const LINK_TAG = tagPattern("link");
const ANY_TAG = tagPattern("[a-z][a-z0-9:-]*");
const ATTRIBUTE_PARTS = new RegExp(String.raw`(${NAME})(?:${WS}*=${WS}*(?:"([^"]*)"|'([^']*)'|([^\t\n\f\r >"'][^\t\n\f\r >]*))?)?`, "g");

/** The attributes of one start tag, names lower-cased, the first of a name winning as in HTML. */
export function attributesOf(tag: string): Map<string, string> {
  const attributes = new Map<string, string>();
  const inner = tag.replace(/^<[^\t\n\f\r />]+/, "").replace(/>$/, "");
  for (const match of inner.matchAll(ATTRIBUTE_PARTS)) {
    const name = match[1].toLowerCase();
    if (!attributes.has(name)) attributes.set(name, match[2] ?? match[3] ?? match[4] ?? "");
  }
  return attributes;
}

/** A width or height of 0 or 1 pixel, as an attribute ("1", "0px", " 1 ") gives it. */
function isPixelSize(value: string | undefined): boolean {
  return value !== undefined && /^\s*[01](?:\.0*)?\s*(?:px)?\s*$/i.test(value);
}

const INVISIBLE_STYLE =
  /(?:^|;)\s*(?:display\s*:\s*none|visibility\s*:\s*hidden|opacity\s*:\s*0*(?:\.0*)?\s*(?:!important\s*)?(?:;|$)|(?:max-)?(?:width|height)\s*:\s*[01](?:\.0*)?(?:px)?\s*(?:!important\s*)?(?:;|$))/i;

const MAYBE_PIXEL = /(?:width|height)[\t\n\f\r ]*=[\t\n\f\r ]*["']?\s*[01](?![0-9])|style[\t\n\f\r ]*=/i;

/** An image that shows nothing and exists to be requested: 0 or 1 pixel, or styled invisible. */
export function isTrackingPixel(tag: string): boolean {
  // Most images name no size of 0 or 1 and no style; they skip the attribute parse.
  if (!MAYBE_PIXEL.test(tag)) return false;
  const attributes = attributesOf(tag);
  if (isPixelSize(attributes.get("width")) || isPixelSize(attributes.get("height"))) return true;
  const style = attributes.get("style");
  return style !== undefined && INVISIBLE_STYLE.test(style);
}

/** Hints that make the engine reach a host before anything is shown. */
const PREFETCH_RELS = new Set(["dns-prefetch", "preconnect", "prefetch", "prerender", "preload", "modulepreload"]);

function isPrefetchLink(tag: string): boolean {
  const rel = attributesOf(tag).get("rel") ?? "";
  return rel
    .toLowerCase()
    .split(/\s+/)
    .some((token) => PREFETCH_RELS.has(token));
}

/** A referrer policy the mail would set for itself or one element; the frame's own holds. */
const REFERRER_ATTRIBUTE = /[\s/]referrerpolicy(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]*))?/gi;

function withoutReferrerPolicy(tag: string): string {
  if (!/referrerpolicy/i.test(tag)) return tag;
  // Quoted values are kept whole, so a "referrerpolicy" inside one is left alone.
  return tag.replace(
    new RegExp(String.raw`("[^"]*"|'[^']*')|${REFERRER_ATTRIBUTE.source}`, "gi"),
    (match, quoted: string | undefined) => (quoted !== undefined ? match : ""),
  );
}

/**
 * The mail as it goes into the frame: no `meta http-equiv` (refresh,
 * set-cookie, a policy of its own, default-style) and no `meta name=referrer`,
 * no tracking pixels, no prefetch hints, no per-element referrer policies.
 * Everything else stays as the sender wrote it.
 */
export function prepareMail(html: string): string {
  // Each pass runs only when its tag or attribute occurs at all, so a large
  // plain mail costs a few scans for a word.
  let mail = html;
  if (/<meta/i.test(mail)) {
    mail = mail.replace(META_TAG, (tag) => {
      const attributes = attributesOf(tag);
      const isReferrer = (attributes.get("name") ?? "").trim().toLowerCase() === "referrer";
      return attributes.has("http-equiv") || isReferrer ? "" : tag;
    });
  }
  if (/<img/i.test(mail)) mail = mail.replace(IMG_TAG, (tag) => (isTrackingPixel(tag) ? "" : tag));
  if (/<link/i.test(mail)) mail = mail.replace(LINK_TAG, (tag) => (isPrefetchLink(tag) ? "" : tag));
  if (/referrerpolicy/i.test(mail)) mail = mail.replace(ANY_TAG, withoutReferrerPolicy);
  return mail;
}

/** An address that leaves the machine: http(s), or scheme-relative "//host". */
const REMOTE_ADDRESS = String.raw`\s*(?:https?:|//|\\\\)`;
const REMOTE_VALUE = new RegExp(`^${REMOTE_ADDRESS}`, "i");
const REMOTE_CSS = new RegExp(String.raw`(?:url\s*\(\s*["']?|@import\s+["']?)${REMOTE_ADDRESS}`, "i");
/** Attributes that load what they name, on whatever element. */
const LOADING_ATTRIBUTES = new Set(["src", "background", "poster", "data", "lowsrc", "dynsrc"]);
/** Elements whose href loads a resource; on a, area or base it is an address only. */
const LOADING_HREFS = new Set(["link", "image", "use", "feimage"]);

function loadsRemotely(tag: string): boolean {
  const name = /^<([^\t\n\f\r />]+)/.exec(tag)?.[1].toLowerCase() ?? "";
  for (const [attribute, value] of attributesOf(tag)) {
    if (LOADING_ATTRIBUTES.has(attribute) && REMOTE_VALUE.test(value)) return true;
    if (attribute === "srcset" && /(?:^|,)\s*(?:https?:|\/\/)/i.test(value)) return true;
    if ((attribute === "href" || attribute === "xlink:href") && LOADING_HREFS.has(name) && REMOTE_VALUE.test(value)) return true;
  }
  return false;
}

/**
 * True when the mail names a remote resource that would load if shown:
 * images and sources (also in srcset), backgrounds, posters, objects, SVG
 * images and uses, style sheets, and CSS `url()` or `@import` anywhere in it.
 */
export function hasRemoteContent(html: string): boolean {
  if (!/(?:https?:|\/\/)/i.test(html)) return false;
  if (REMOTE_CSS.test(html)) return true;
  for (const match of html.matchAll(ANY_TAG)) {
    if (/(?:https?:|\/\/)/i.test(match[0]) && loadsRemotely(match[0])) return true;
  }
  return false;
}
