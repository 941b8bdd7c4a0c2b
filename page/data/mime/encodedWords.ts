// RFC 2047 encoded words in incoming header values, in any charset
// TextDecoder knows. White space between two adjacent encoded words is
// dropped, as the RFC says; a word that cannot be decoded stays as written.

import { decodeText } from "./charsets";

const WORD = /=\?([^?\s]+)\?([bBqQ])\?([^?\s]*)\?=/g;
const BETWEEN_WORDS = /(=\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=)[ \t\r\n]+(?==\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=)/g;

function qBytes(text: string): Uint8Array {
  const bytes: number[] = [];
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "_") bytes.push(0x20);
    else if (c === "=" && /^[0-9a-fA-F]{2}$/.test(text.slice(i + 1, i + 3))) {
      bytes.push(Number.parseInt(text.slice(i + 1, i + 3), 16));
      i += 2;
    } else bytes.push(c.charCodeAt(0) & 0xff);
  }
  return new Uint8Array(bytes);
}

function bBytes(text: string): Uint8Array | undefined {
  try {
    const binary = atob(text);
    return Uint8Array.from(binary, (c) => c.charCodeAt(0));
  } catch {
    return undefined;
  }
}

/** The header text with every encoded word replaced by its characters. */
export function decodeEncodedWords(value: string): string {
  if (!value.includes("=?")) return value;
  return value.replace(BETWEEN_WORDS, "$1").replace(WORD, (whole, charset: string, kind: string, text: string) => {
    const bytes = kind.toUpperCase() === "B" ? bBytes(text) : qBytes(text);
    if (!bytes) return whole;
    // RFC 2231 allows a language after "*": "UTF-8*en".
    return decodeText(bytes, charset.split("*")[0]);
  });
}
