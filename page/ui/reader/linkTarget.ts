// Where a link in a mail goes, decided from its address as the mail wrote it:
// opened through the host, or refused with a reason for the status line. The
// frame's own base is the app's page, so nothing is resolved against it.

import { withoutDirectionControls } from "../../data/bidiText";

export type LinkTarget = { kind: "open"; url: string } | { kind: "refused"; reason: string };

/** The schemes the host's opener takes; anything else is refused here already. */
const OPENABLE = new Set(["http:", "https:", "mailto:", "tel:"]);

/** Absolute URL text: a scheme, then ":". */
const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:/i;

export function resolveMailLink(raw: string): LinkTarget {
  const address = raw.trim();
  if (address === "") return { kind: "refused", reason: "This link has no address" };
  // "//host/path" means the sender's own scheme; mail is read outside any site, so https.
  const absolute = address.startsWith("//") ? `https:${address}` : address;
  if (!HAS_SCHEME.test(absolute)) {
    return { kind: "refused", reason: `Can't open "${address}": a relative link, and the mail names no site it belongs to` };
  }
  let url: URL;
  try {
    url = new URL(absolute);
  } catch {
    return { kind: "refused", reason: `Can't open "${address}": not a valid address` };
  }
  if (!OPENABLE.has(url.protocol)) {
    return { kind: "refused", reason: `Can't open ${url.protocol} links` };
  }
  if ((url.protocol === "http:" || url.protocol === "https:") && url.hostname === "") {
    return { kind: "refused", reason: `Can't open "${address}": it names no host` };
  }
  return { kind: "open", url: url.href };
}

// Characters that draw nothing or only reorder the text: the text still reads
// as the address it shows ("bank\u200B.example", "\u202Eelpmaxe.knab").
const INVISIBLE = /[\u00ad\u061c\u180e\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/g;

/** The host a text names when the text is itself a web address ("bank.example/login"), else undefined. */
export function hostNamedBy(text: string): string | undefined {
  const trimmed = text.replace(INVISIBLE, "").trim().replace(/[.,;:!?)\]]+$/, "");
  if (trimmed === "" || /\s/.test(trimmed)) return undefined;
  let candidate: string;
  if (/^https?:\/\//i.test(trimmed)) candidate = trimmed;
  else if (/^(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z]{2,}(?::\d+)?(?:[/?#]\S*)?$/i.test(trimmed)) candidate = `https://${trimmed}`;
  else return undefined;
  try {
    return new URL(candidate).hostname || undefined;
  } catch {
    return undefined;
  }
}

function sameSite(a: string, b: string): boolean {
  const plain = (host: string) => host.toLowerCase().replace(/^www\./, "");
  return plain(a) === plain(b);
}

/**
 * The question to ask before opening `url` when the link's visible text is an
 * address on another host than the link's own, or when the link signs in with
 * a user name, which reads as a host ("https://bank.example@evil.example");
 * undefined when the text is no address or agrees and no user name is given.
 */
export function mismatchQuestion(url: string, text: string): string | undefined {
  let target: URL;
  try {
    target = new URL(url);
  } catch {
    return undefined;
  }
  if (target.protocol !== "http:" && target.protocol !== "https:") return undefined;
  const shown = hostNamedBy(text);
  if (shown !== undefined && !sameSite(shown, target.hostname)) return `This link goes to ${target.hostname}, not ${shown}`;
  if (target.username !== "" || target.password !== "") {
    return `This link goes to ${target.hostname}, signing in as "${shownUserName(target.username)}"`;
  }
  return undefined;
}

// Decoded, but on one line and in its own order, so it cannot fake the rest
// of the question.
function shownUserName(encoded: string): string {
  let name = encoded;
  try {
    name = decodeURIComponent(encoded);
  } catch {
    // Not valid percent-encoding: shown as written.
  }
  return withoutDirectionControls(name).replace(/[\u0000-\u001f\u007f-\u009f]+/g, " ");
}

/** The status line's text for a link's address as the mail wrote it. */
export function describeMailLink(raw: string): string {
  if (raw.trim().startsWith("#")) return "A place further up or down in this mail";
  const target = resolveMailLink(raw);
  return target.kind === "open" ? target.url : target.reason;
}
