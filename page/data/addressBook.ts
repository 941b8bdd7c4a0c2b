// Addresses to suggest while typing a recipient: those of loaded threads and
// of the user's sent mail, without a contacts service. Pure functions; the
// store decides where the messages come from.
import type { GmailMessage } from "./gmail";
import { getHeader } from "./messages";
import { parseAddressList, type Address } from "./mime/addresses";
import { decodeEncodedWords } from "./mime/encodedWords";
import { formatAddress, isOwnAddress, type OwnAddresses } from "./recipients";

const ADDRESS_HEADERS = ["From", "To", "Cc", "Bcc", "Reply-To"];

/** Adds every address of the messages' headers to `book`, keyed by the lower-cased address; a name fills in a nameless entry. */
export function addAddresses(book: Map<string, Address>, messages: readonly GmailMessage[]): void {
  for (const message of messages) {
    for (const name of ADDRESS_HEADERS) {
      for (const address of parseAddressList(getHeader(message, name))) addAddress(book, address);
    }
  }
}

export function addAddress(book: Map<string, Address>, address: Address): void {
  if (!isEmailAddress(address.email)) return;
  const key = address.email.toLowerCase();
  const known = book.get(key);
  const name = decodeEncodedWords(address.name);
  if (known === undefined) book.set(key, { name, email: address.email });
  else if (known.name === "" && name !== "") book.set(key, { name, email: known.email });
}

/**
 * Up to `limit` addresses whose name or address has a word that starts with
 * `typed` (case ignored), the user's own and those already in the field left out.
 */
export function suggestAddresses(
  book: ReadonlyMap<string, Address>,
  typed: string,
  exclude: OwnAddresses,
  limit = 6,
): Address[] {
  const needle = typed.trim().toLowerCase();
  if (needle === "") return [];
  const matches: Address[] = [];
  for (const address of book.values()) {
    if (isOwnAddress(address.email, exclude)) continue;
    const words = `${address.name} ${address.email}`.toLowerCase().split(/[\s.@<>"'_-]+/);
    if (address.email.toLowerCase().startsWith(needle) || address.name.toLowerCase().startsWith(needle) || words.some((w) => w.startsWith(needle))) {
      matches.push(address);
      if (matches.length === limit) break;
    }
  }
  return matches;
}

/** Where the address being typed starts: after the last comma that is not inside quotes. */
export function currentTokenStart(value: string): number {
  let quoted = false;
  let start = 0;
  for (let i = 0; i < value.length; i++) {
    if (value[i] === '"') quoted = !quoted;
    else if (value[i] === "," && !quoted) start = i + 1;
  }
  return start;
}

export function currentToken(value: string): string {
  return value.slice(currentTokenStart(value)).trim();
}

/** The field with the address being typed replaced by the chosen one, ready for the next. */
export function completeToken(value: string, address: Address): string {
  const head = value.slice(0, currentTokenStart(value)).trimEnd();
  return `${head === "" ? "" : `${head} `}${formatAddress(address)}, `;
}

/** The addresses of an address field, for the autocomplete to leave out. */
export function fieldAddresses(value: string): string[] {
  return parseAddressList(value).map((address) => address.email);
}

// local@domain: no spaces or specials outside quotes, a domain of dot-separated labels.
const EMAIL = /^(?:"[^"\r\n]*"|[^\s@<>()[\],;:"\\]+)@[^\s@<>()[\],;:"\\.]+(?:\.[^\s@<>()[\],;:"\\.]+)*$/;

export function isEmailAddress(email: string): boolean {
  return EMAIL.test(email);
}

/** The first address of a field that is not an email address, as the user should read it; undefined when all are. */
export function addressProblem(value: string): string | undefined {
  for (const address of parseAddressList(value)) {
    if (!isEmailAddress(address.email)) return `‘${address.email || address.name}’ is not an email address`;
  }
  return undefined;
}
