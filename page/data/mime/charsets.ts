// Text from bytes in the charset a part declares, through TextDecoder, which
// knows every WHATWG encoding label, and UTF-7 (RFC 2152), ISO-2022-KR
// (RFC 1557) and HZ-GB-2312 (RFC 1843), which browsers leave out (WHATWG reads
// the last two as one U+FFFD) but old mailers still write, and the Windows
// code page names some mailers use for WHATWG's encodings ("cp932"). Unknown or missing labels are read as
// UTF-8; UTF-8 that does not decode cleanly is read as windows-1252, so a
// mislabelled Latin-1 mail shows its letters instead of a page of U+FFFD.

// Code page names of WHATWG encodings that WHATWG does not list as labels.
const CODE_PAGES: Record<string, string> = {
  cp932: "shift_jis",
  ms932: "shift_jis",
  "x-ms-cp932": "shift_jis",
  cp936: "gbk",
  ms936: "gbk",
  "windows-936": "gbk",
  cp949: "euc-kr",
  ms949: "euc-kr",
  uhc: "euc-kr",
  cp950: "big5",
  ms950: "big5",
  "windows-950": "big5",
  cp874: "windows-874",
  cp65001: "utf-8",
};

/** A label as written, without the quotes and white space some mailers put around it. */
function bareLabel(label: string): string {
  return label.trim().replace(/^(['"])(.*)\1$/, "$2").trim().toLowerCase();
}

function decoderFor(label: string): TextDecoder | undefined {
  const bare = bareLabel(label);
  try {
    return new TextDecoder(CODE_PAGES[bare] ?? bare);
  } catch {
    return undefined;
  }
}

/** The charset parameter of a Content-Type value, or "". */
export function charsetParameter(contentType: string): string {
  const match = /;\s*charset\s*=\s*(?:"([^"]*)"|([^;\s]*))/i.exec(contentType);
  return (match?.[1] ?? match?.[2] ?? "").trim();
}

/** The charset an HTML document names in its first kilobyte of markup, or "". */
export function metaCharset(bytes: Uint8Array): string {
  const head = new TextDecoder("windows-1252").decode(bytes.subarray(0, 1024));
  const direct = /<meta[^>]+charset\s*=\s*["']?([\w.:-]+)/i.exec(head);
  return direct?.[1] ?? "";
}

// windows-1252's letters at 0x80-0x9F, for decoders (Node's among them) that
// read the label as ISO-8859-1 and give C1 controls there.
const WINDOWS_1252_HIGH = "€\x81‚ƒ„…†‡ˆ‰Š‹Œ\x8dŽ\x8f\x90‘’“”•–—˜™š›œ\x9džŸ";

function windows1252(bytes: Uint8Array): string {
  return new TextDecoder("windows-1252").decode(bytes).replace(/[\x80-\x9f]/g, (c) => WINDOWS_1252_HIGH[c.charCodeAt(0) - 0x80]);
}

const UTF7_LABELS = new Set(["utf-7", "utf7", "unicode-1-1-utf-7", "x-unicode-2-0-utf-7"]);

const isUtf7 = (label: string) => UTF7_LABELS.has(bareLabel(label));

const BASE64_DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const PLUS = 0x2b;
const MINUS = 0x2d;

/**
 * UTF-7: ASCII as itself, "+-" for "+", and "+" opening a run of modified
 * base64 of UTF-16 units that the first other byte ends ("-" is then dropped).
 * A prefix of the bytes gives a prefix of the text.
 */
function utf7(bytes: Uint8Array): string {
  const out: string[] = [];
  let i = 0;
  while (i < bytes.length) {
    const byte = bytes[i++];
    if (byte !== PLUS) {
      out.push(byte < 0x80 ? String.fromCharCode(byte) : "\uFFFD");
      continue;
    }
    if (bytes[i] === MINUS) {
      out.push("+");
      i++;
      continue;
    }
    let bits = 0;
    let buffer = 0;
    for (; i < bytes.length; i++) {
      const digit = BASE64_DIGITS.indexOf(String.fromCharCode(bytes[i]));
      if (digit < 0) break;
      buffer = ((buffer << 6) | digit) & 0x3fffff;
      bits += 6;
      if (bits >= 16) {
        bits -= 16;
        out.push(String.fromCharCode((buffer >> bits) & 0xffff));
      }
    }
    if (bytes[i] === MINUS) i++;
  }
  return out.join("");
}

const ESC = 0x1b;
const SO = 0x0e;
const SI = 0x0f;
const TILDE = 0x7e;
const LF = 0x0a;
const CR = 0x0d;

const isDoubleByteHalf = (byte: number) => byte >= 0x21 && byte <= 0x7e;

/**
 * ISO-2022-KR: ASCII, and KS X 1001 pairs between SO and SI (a line end also
 * returns to ASCII) after the "ESC $ ) C" designation; read as the EUC-KR
 * bytes it stands for, which set each pair's high bits.
 */
function iso2022kr(bytes: Uint8Array): string {
  const out: number[] = [];
  let shifted = false;
  for (let i = 0; i < bytes.length; i++) {
    const byte = bytes[i];
    if (byte === ESC && bytes[i + 1] === 0x24 && bytes[i + 2] === 0x29 && bytes[i + 3] === 0x43) i += 3;
    else if (byte === SO) shifted = true;
    else if (byte === SI) shifted = false;
    else if (shifted && isDoubleByteHalf(byte)) out.push(byte | 0x80);
    else {
      if (byte === LF || byte === CR) shifted = false;
      out.push(byte);
    }
  }
  return new TextDecoder("euc-kr").decode(Uint8Array.from(out));
}

/**
 * HZ-GB-2312: ASCII with "~~" for "~" and "~" before a line break joining
 * lines; GB 2312 pairs between "~{" and "~}", read as the GBK bytes they
 * stand for.
 */
function hzGb2312(bytes: Uint8Array): string {
  const out: number[] = [];
  let shifted = false;
  let i = 0;
  while (i < bytes.length) {
    const byte = bytes[i];
    const next = bytes[i + 1];
    if (byte === TILDE && !shifted && next === TILDE) {
      out.push(TILDE);
      i += 2;
    } else if (byte === TILDE && next === (shifted ? 0x7d : 0x7b)) {
      shifted = !shifted;
      i += 2;
    } else if (byte === TILDE && !shifted && next === LF) {
      i += 2;
    } else if (byte === TILDE && !shifted && next === CR && bytes[i + 2] === LF) {
      i += 3;
    } else if (shifted && isDoubleByteHalf(byte) && next !== undefined && isDoubleByteHalf(next)) {
      out.push(byte | 0x80, next | 0x80);
      i += 2;
    } else {
      if (byte === LF || byte === CR) shifted = false;
      out.push(byte);
      i++;
    }
  }
  return new TextDecoder("gbk").decode(Uint8Array.from(out));
}

/** Decoders of charsets TextDecoder does not read, by label. */
function ownDecoderFor(label: string): ((bytes: Uint8Array) => string) | undefined {
  const bare = bareLabel(label);
  if (UTF7_LABELS.has(bare)) return utf7;
  if (bare === "iso-2022-kr" || bare === "csiso2022kr") return iso2022kr;
  if (bare === "hz-gb-2312" || bare === "hz") return hzGb2312;
  return undefined;
}

function utf8OrWindows1252(bytes: Uint8Array): string {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return windows1252(bytes);
  }
}

/**
 * The text of `bytes` in the first of `labels` that TextDecoder knows. A
 * UTF-8 label, or none known, gets the UTF-8 test and its windows-1252
 * fallback; a byte-order mark is honoured by TextDecoder itself.
 */
export function decodeText(bytes: Uint8Array, ...labels: string[]): string {
  for (const label of labels) {
    if (label === "") continue;
    const own = ownDecoderFor(label);
    if (own) return own(bytes);
    const decoder = decoderFor(label);
    if (!decoder) continue;
    if (decoder.encoding === "utf-8") return utf8OrWindows1252(bytes);
    if (decoder.encoding === "windows-1252") return windows1252(bytes);
    return decoder.decode(bytes);
  }
  return utf8OrWindows1252(bytes);
}

// The WHATWG encodings that read each byte as one unit.
const SINGLE_BYTE = new Set([
  "ibm866",
  ...[2, 3, 4, 5, 6, 7, 8, 10, 13, 14, 15, 16].map((n) => `iso-8859-${n}`),
  "iso-8859-8-i",
  "koi8-r",
  "koi8-u",
  "macintosh",
  "windows-874",
  ...[1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258].map((n) => `windows-${n}`),
  "x-mac-cyrillic",
]);

/**
 * The fewest units `decodeText` can give for `byteCount` bytes of any content
 * in `labels`: UTF-8 at most three bytes a unit (less its byte-order mark),
 * or one if it fails; UTF-16 two; a single-byte charset one. Charsets whose
 * escapes or sequences may give no units at all give 0.
 */
export function fewestUnits(byteCount: number, ...labels: string[]): number {
  const utf8 = Math.max(0, Math.floor((byteCount - 3) / 3));
  for (const label of labels) {
    if (label === "") continue;
    if (ownDecoderFor(label)) return 0;
    const decoder = decoderFor(label);
    if (!decoder) continue;
    if (decoder.encoding === "utf-8") return utf8;
    if (SINGLE_BYTE.has(decoder.encoding)) return byteCount;
    if (decoder.encoding === "utf-16le" || decoder.encoding === "utf-16be") return Math.max(0, Math.floor((byteCount - 2) / 2));
    return 0;
  }
  return utf8;
}

/** The encoding `decodeText` reads bytes in for these labels: the first it knows, else UTF-8. */
function encodingOf(labels: readonly string[]): string {
  for (const label of labels) {
    if (label === "") continue;
    if (ownDecoderFor(label)) return bareLabel(label);
    const decoder = decoderFor(label);
    if (decoder) return decoder.encoding;
  }
  return "utf-8";
}

/**
 * The start of a UTF-8 text whose bytes are still arriving, on the proviso
 * that the bytes to come decode as UTF-8 too (else `decodeText` reads the
 * whole as windows-1252, which `windows1252Start` gives): every unit `first`
 * decodes to. Undefined when the labels name another charset, or when these
 * bytes already fail.
 */
export function utf8TextStart(first: Uint8Array, ...labels: string[]): string | undefined {
  if (encodingOf(labels) !== "utf-8") return undefined;
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(first, { stream: true });
  } catch {
    return undefined;
  }
}

/**
 * A check of bytes arriving in pieces for being UTF-8 as a fatal TextDecoder
 * reads it (no overlong forms, surrogates or code points past U+10FFFF),
 * without decoding them into text: `push` is false from the first byte that
 * fails, `end` also for a sequence left unfinished.
 */
export function createUtf8Check() {
  let need = 0;
  let lower = 0x80;
  let upper = 0xbf;
  let ok = true;
  return {
    push(bytes: Uint8Array): boolean {
      if (!ok) return false;
      for (let i = 0; i < bytes.length; i++) {
        const byte = bytes[i];
        if (need === 0) {
          if (byte < 0x80) continue;
          if (byte >= 0xc2 && byte <= 0xdf) need = 1;
          else if (byte >= 0xe0 && byte <= 0xef) {
            need = 2;
            if (byte === 0xe0) lower = 0xa0;
            else if (byte === 0xed) upper = 0x9f;
          } else if (byte >= 0xf0 && byte <= 0xf4) {
            need = 3;
            if (byte === 0xf0) lower = 0x90;
            else if (byte === 0xf4) upper = 0x8f;
          } else return (ok = false);
          continue;
        }
        if (byte < lower || byte > upper) return (ok = false);
        lower = 0x80;
        upper = 0xbf;
        need--;
      }
      return true;
    },
    end(): boolean {
      return ok && need === 0;
    },
  };
}

/** What `decodeText` gives for UTF-8-labelled bytes that fail, as far as `first` goes. */
export function windows1252Start(first: Uint8Array): string {
  return windows1252(first);
}

/** The start of a text whose bytes are still arriving, as far as the rest cannot change it. */
export interface TextStart {
  /** What `decodeText` gives for the whole bytes begins with this. */
  text: string;
  /** The whole text is at least this long. */
  wholeAtLeast: number;
  /** Whether more bytes can make `text` longer. */
  grows: boolean;
}

/**
 * What `decodeText(whole, ...labels)` is certain to begin with, given only the
 * first bytes of `whole`. A streaming decoder's output for a prefix is a prefix
 * of its output for the whole, except for UTF-8: there the whole is read as
 * windows-1252 if any byte of it fails, so only a run of ASCII at the start is
 * certain until the bytes are known to fail (then windows-1252 is certain).
 */
export function certainTextStart(first: Uint8Array, ...labels: string[]): TextStart {
  for (const label of labels) {
    if (label === "") continue;
    if (isUtf7(label)) return whole(utf7(first));
    // A prefix may end inside an escape or a pair: nothing is certain before the end.
    if (ownDecoderFor(label)) return { text: "", wholeAtLeast: 0, grows: true };
    const decoder = decoderFor(label);
    if (!decoder) continue;
    if (decoder.encoding === "utf-8") return utf8Start(first);
    if (decoder.encoding === "windows-1252") return whole(windows1252(first));
    return whole(decoder.decode(first, { stream: true }));
  }
  return utf8Start(first);
}

function whole(text: string): TextStart {
  return { text, wholeAtLeast: text.length, grows: true };
}

function utf8Start(first: Uint8Array): TextStart {
  let text: string;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(first, { stream: true });
  } catch {
    return whole(windows1252(first));
  }
  // Read as UTF-8 or, should a later byte fail, as windows-1252: either way at
  // least as many units as UTF-8 gives for these bytes.
  // A byte-order mark is dropped by UTF-8 and kept by windows-1252.
  const bom = first[0] === 0xef && first[1] === 0xbb && first[2] === 0xbf;
  const ascii = bom ? 0 : text.search(/[^\x00-\x7f]/);
  if (ascii < 0) return { text, wholeAtLeast: text.length, grows: true };
  return { text: text.slice(0, ascii), wholeAtLeast: text.length, grows: false };
}
