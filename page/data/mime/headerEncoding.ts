// Header fields of outgoing mail: RFC 2047 encoded words for non-ASCII text
// (UTF-8, Q or B, each word at most 75 octets), RFC 5322 folding so that no
// line passes 78 octets where a break is possible (and never 998), and
// address lists whose display names are quoted or encoded while the
// addresses stay exactly as typed.

import { parseAddressList, type Address } from "./addresses";
import { decodeEncodedWords } from "./encodedWords";

const SOFT_LIMIT = 78;
const WORD_LIMIT = 75;
const B_PREFIX = "=?UTF-8?B?";
const Q_PREFIX = "=?UTF-8?Q?";
const WORD_SUFFIX = "?=";
const utf8 = new TextEncoder();

// Printable ASCII; "=?" would read as the start of an encoded word.
function needsEncoding(text: string): boolean {
  return /[^\x20-\x7e]/.test(text) || text.includes("=?");
}

function qChar(char: string): string {
  if (char === " ") return "_";
  if (/[A-Za-z0-9!*+\-/]/.test(char)) return char;
  let out = "";
  for (const byte of utf8.encode(char)) out += "=" + byte.toString(16).toUpperCase().padStart(2, "0");
  return out;
}

function bChunk(chars: string[]): string {
  let binary = "";
  for (const byte of utf8.encode(chars.join(""))) binary += String.fromCharCode(byte);
  return btoa(binary);
}

/** Whether Q keeps the words shorter than B for this text. */
function prefersQ(text: string): boolean {
  const bytes = utf8.encode(text).length;
  const qLength = [...text].reduce((sum, char) => sum + qChar(char).length, 0);
  return qLength <= Math.ceil(bytes / 3) * 4;
}

/**
 * Encoded words for `text`, none longer than 75 octets and none splitting a
 * character; the first fits in `firstRoom` octets so it can share its line
 * with the field name.
 */
export function encodedWords(text: string, firstRoom = WORD_LIMIT): string[] {
  const useQ = prefersQ(text);
  const prefix = useQ ? Q_PREFIX : B_PREFIX;
  const words: string[] = [];
  let chars: string[] = [];
  let room = Math.min(firstRoom, WORD_LIMIT) - prefix.length - WORD_SUFFIX.length;
  const body = (list: string[]) => (useQ ? list.map(qChar).join("") : bChunk(list));
  for (const char of text) {
    const next = [...chars, char];
    if (chars.length > 0 && body(next).length > room) {
      words.push(prefix + body(chars) + WORD_SUFFIX);
      chars = [char];
      room = WORD_LIMIT - prefix.length - WORD_SUFFIX.length;
    } else {
      chars = next;
    }
  }
  if (chars.length > 0 || words.length === 0) words.push(prefix + body(chars) + WORD_SUFFIX);
  return words;
}

/**
 * Joins `name: ` and the pieces into one field, folding before a piece that
 * would carry the line past 78 octets. Pieces are joined by one space, which
 * a folded line keeps as its leading white space.
 */
export function foldField(name: string, pieces: string[]): string {
  const lines: string[] = [];
  let line = `${name}:`;
  for (const piece of pieces) {
    if (line.length + 1 + piece.length > SOFT_LIMIT && line.trim() !== `${name}:`) {
      lines.push(line);
      line = ` ${piece}`;
    } else {
      line += ` ${piece}`;
    }
  }
  lines.push(line);
  return lines.flatMap(hardWrap).join("\r\n");
}

// A single run of more than 998 octets without white space (which no real
// value has) is cut so the line limit holds; the cut adds one space.
function hardWrap(line: string): string[] {
  const parts: string[] = [];
  let rest = line;
  while (rest.length > 998) {
    parts.push(rest.slice(0, 998));
    rest = " " + rest.slice(998);
  }
  parts.push(rest);
  return parts;
}

// Line breaks in a value must not start a field of their own (a Bcc slipped
// into a subject): every run of CR and LF becomes one space.
function singleLine(value: string): string {
  return value.replace(/[\r\n]+/g, " ");
}

/** An unstructured field such as Subject; non-ASCII text becomes encoded words. */
export function unstructuredField(name: string, value: string): string {
  const text = singleLine(value);
  if (!needsEncoding(text)) return foldField(name, text.split(" "));
  return foldField(name, encodedWords(text, SOFT_LIMIT - name.length - 2));
}

/** A field whose value goes out as given (message ids), folded at its spaces. */
export function verbatimField(name: string, value: string): string {
  const words = singleLine(value).split(/\s+/).filter((word) => word !== "");
  return words.length === 0 ? `${name}: ` : foldField(name, words);
}

const PHRASE_ATOM = /^[A-Za-z0-9!#$%&'*+\-/=?^_`{|}~ ]*$/;

// Room for a display name's first encoded word after the longest field name, "Bcc: ".
const NAME_FIRST_ROOM = SOFT_LIMIT - "Bcc: ".length;

function displayName(name: string): string[] {
  if (needsEncoding(name)) return encodedWords(name, NAME_FIRST_ROOM);
  if (PHRASE_ATOM.test(name)) return name.split(" ").filter(Boolean);
  return [`"${name.replace(/(["\\])/g, "\\$1")}"`];
}

function mailboxPieces(address: Address, last: boolean): string[] {
  const comma = last ? "" : ",";
  // A reply's recipient comes from a received header, whose name may still be
  // in encoded words of another charset: decoded first, encoded once in UTF-8.
  const name = decodeEncodedWords(address.name);
  if (name === "") return [address.email + comma];
  return [...displayName(name), `<${address.email}>${comma}`];
}

/** An address field (To, Cc, Bcc): each mailbox parsed, its name encoded, its address kept. */
export function addressField(name: string, value: string): string {
  const addresses = parseAddressList(singleLine(value));
  const pieces = addresses.flatMap((address, i) => mailboxPieces(address, i === addresses.length - 1));
  return pieces.length === 0 ? `${name}: ` : foldField(name, pieces);
}
