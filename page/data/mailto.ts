// mailto: links (RFC 6068) as the fields of a new message. Links come from any
// program on the desktop, so only the five fields a compose form shows are
// read; every other header (From, In-Reply-To, custom ones) is dropped, and
// each field is bounded and kept to one line where it goes into a header.

export interface MailtoFields {
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  body: string;
}

/** Longest field kept, in characters; the rest is cut off. */
export const MAILTO_LIMITS = {
  /** to, cc and bcc each, all their addresses together */
  addresses: 4_000,
  /** RFC 5322's longest line */
  subject: 998,
  body: 100_000,
} as const;

const SCHEME = /^mailto:/i;
const ADDRESS_FIELDS = ["to", "cc", "bcc"] as const;
type AddressField = (typeof ADDRESS_FIELDS)[number];

/** The fields of a mailto: link, or null when `url` is not one. */
export function parseMailto(url: string): MailtoFields | null {
  if (!SCHEME.test(url)) return null;
  // A fragment is not part of a mailto: link; a "#" in a field must be %23.
  const rest = url.slice("mailto:".length).split("#", 1)[0];
  const query = rest.indexOf("?");
  const path = query < 0 ? rest : rest.slice(0, query);
  const addresses: Record<AddressField, string[]> = { to: [path], cc: [], bcc: [] };
  let subject: string | undefined;
  let body: string | undefined;

  for (const pair of query < 0 ? [] : rest.slice(query + 1).split("&")) {
    const equals = pair.indexOf("=");
    if (equals <= 0) continue;
    const name = percentDecode(pair.slice(0, equals)).toLowerCase();
    const value = pair.slice(equals + 1);
    if (name === "to" || name === "cc" || name === "bcc") addresses[name].push(value);
    else if (name === "subject") subject ??= value;
    else if (name === "body") body ??= value;
  }

  return {
    to: addressList(addresses.to),
    cc: addressList(addresses.cc),
    bcc: addressList(addresses.bcc),
    subject: bounded(oneLine(percentDecode(subject ?? "")), MAILTO_LIMITS.subject),
    body: bounded(bodyText(percentDecode(body ?? "")), MAILTO_LIMITS.body),
  };
}

/** Every address of the given raw (still encoded) lists, joined as a header value joins them. */
function addressList(rawLists: string[]): string {
  const addresses = rawLists
    .flatMap((raw) => raw.split(","))
    .map((raw) => oneLine(percentDecode(raw)).trim())
    .filter((address) => address !== "");
  return bounded(addresses.join(", "), MAILTO_LIMITS.addresses);
}

/**
 * Percent-decodes UTF-8. A run of escapes that is not valid UTF-8 (or a "%"
 * without two hex digits) stays as written rather than failing the link. "+"
 * is a plus sign in mailto: links, not a space.
 */
export function percentDecode(text: string): string {
  if (!text.includes("%")) return text;
  return text.replace(/(?:%[0-9a-f]{2})+/gi, (run) => {
    try {
      return decodeURIComponent(run);
    } catch {
      return run;
    }
  });
}

// Header values: line breaks (a "%0D%0A" would start a header of its own) and other
// control characters become spaces.
function oneLine(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\r\n]+/g, " ").replace(/[\u0000-\u001f\u007f]/g, " ");
}

// The body keeps its lines, as "\n" the way a text area holds them, and drops other
// control characters but the tab.
function bodyText(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/\r\n?/g, "\n").replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, "");
}

function bounded(text: string, limit: number): string {
  if (text.length <= limit) return text;
  // Never cut a surrogate pair in two.
  const end = /[\ud800-\udbff]/.test(text[limit - 1]) ? limit - 1 : limit;
  return text.slice(0, end);
}
