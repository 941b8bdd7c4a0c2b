// RFC 2047 encoded words in incoming header values, in any charset
// TextDecoder knows. White space between two adjacent encoded words is
// dropped, as the RFC says; a word that cannot be decoded stays as written.
// Adjacent words of one charset are decoded as one run of bytes: mailers cut
// long values into words by length, often inside a multi-byte character.
// Words of a charset that switches modes by escapes or shifts (ISO-2022-JP,
// UTF-7, ...) are decoded one by one: each must end in its charset's initial
// mode, and WHATWG's ISO-2022-JP decoder reads an escape that directly
// follows another as an error.

import { decodeText } from "./charsets";

const WORD = /=\?([^?\s]+)\?([bBqQ])\?([^?\s]*)\?=/g;
const ONLY_WHITE_SPACE = /^[ \t\r\n]+$/;
const MODAL_CHARSET = /^(?:iso-2022-|csiso2022|utf-7|unicode-1-1-utf-7|x-unicode-2-0-utf-7|hz-gb-2312)/;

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

/** A run of adjacent encoded words in one charset, still to decode. */
interface Run {
  charset: string;
  chunks: Uint8Array[];
}

function runText({ charset, chunks }: Run): string {
  const bytes = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.length;
  }
  return decodeText(bytes, charset);
}

/** The header text with every encoded word replaced by its characters. */
export function decodeEncodedWords(value: string): string {
  if (!value.includes("=?")) return value;
  let out = "";
  // The words just read, while nothing but white space has followed them.
  let run: Run | undefined;
  let last = 0;
  const endRun = () => {
    if (run) out += runText(run);
    run = undefined;
  };
  for (const match of value.matchAll(WORD)) {
    const [whole, label, kind, text] = match;
    const between = value.slice(last, match.index);
    last = match.index + whole.length;
    const bytes = kind.toUpperCase() === "B" ? bBytes(text) : qBytes(text);
    if (bytes === undefined) {
      endRun();
      out += between + whole;
      continue;
    }
    // RFC 2231 allows a language after "*": "UTF-8*en".
    const charset = label.split("*")[0].toLowerCase();
    const adjacent = run !== undefined && (between === "" || ONLY_WHITE_SPACE.test(between));
    if (!adjacent || run?.charset !== charset || MODAL_CHARSET.test(charset)) endRun();
    if (!adjacent) out += between;
    run ??= { charset, chunks: [] };
    run.chunks.push(bytes);
  }
  endRun();
  return out + value.slice(last);
}
