// The files inside a winmail.dat (application/ms-tnef, MS-OXTNEF), as Outlook
// sends them to mailers it takes for its own kind. Every length in the
// stream is the sender's word: each is checked against the bytes there are,
// and a stream that ends or lies early gives the files read before it. An
// attachment kept in another form (a message or an OLE object) is no file
// here; the stream then says it was not read whole.

import type { EmbeddedFile } from "./uuencoded";

const SIGNATURE = 0x223e9f78;
const LEVEL_ATTACHMENT = 2;

// Attribute ids, their low 16 bits (the high ones name a type writers do not agree on).
const ATT_ATTACH_RENDDATA = 0x9002;
const ATT_ATTACH_TITLE = 0x8010;
const ATT_ATTACH_DATA = 0x800f;
const ATT_ATTACHMENT = 0x9005;

// MAPI properties of an attachment that name it.
const PR_ATTACH_LONG_FILENAME = 0x3707;
const PR_ATTACH_FILENAME = 0x3704;
const PR_DISPLAY_NAME = 0x3001;

const PT_STRING8 = 0x001e;
const PT_UNICODE = 0x001f;
const PT_BINARY = 0x0102;
const PT_OBJECT = 0x000d;
const MULTI_VALUED = 0x1000;
const FIXED_SIZES: Record<number, number> = { 0x0002: 4, 0x0003: 4, 0x0004: 4, 0x0005: 8, 0x0006: 8, 0x0007: 8, 0x000a: 4, 0x000b: 4, 0x0014: 8, 0x0040: 8, 0x0048: 16 };

class Truncated extends Error {}

class Reader {
  private at = 0;
  constructor(private readonly bytes: Uint8Array) {}

  get left(): number {
    return this.bytes.length - this.at;
  }

  take(length: number): Uint8Array {
    if (length < 0 || length > this.left) throw new Truncated();
    const piece = this.bytes.subarray(this.at, this.at + length);
    this.at += length;
    return piece;
  }

  u8(): number {
    return this.take(1)[0];
  }

  u16(): number {
    const [a, b] = this.take(2);
    return a | (b << 8);
  }

  u32(): number {
    const [a, b, c, d] = this.take(4);
    return (a | (b << 8) | (c << 16) | (d << 24)) >>> 0;
  }

  skipPadding(length: number): void {
    this.take(Math.min((4 - (length % 4)) % 4, this.left));
  }
}

interface Attachment {
  title: string;
  longName: string;
  data?: Uint8Array;
}

/** A string property or attribute: up to its first NUL, as Windows-1252 or UTF-16LE. */
function textOf(bytes: Uint8Array, unicode: boolean): string {
  const text = new TextDecoder(unicode ? "utf-16le" : "windows-1252").decode(bytes);
  const end = text.indexOf("\0");
  return (end < 0 ? text : text.slice(0, end)).trim();
}

/** One value of a property; strings are given back as text, anything else as undefined. */
function readValue(reader: Reader, type: number): string | undefined {
  const base = type & ~MULTI_VALUED;
  const fixed = FIXED_SIZES[base];
  if (fixed !== undefined) {
    reader.take(fixed);
    return undefined;
  }
  if (base !== PT_STRING8 && base !== PT_UNICODE && base !== PT_BINARY && base !== PT_OBJECT) throw new Truncated();
  const length = reader.u32();
  const bytes = reader.take(length);
  reader.skipPadding(length);
  return base === PT_BINARY || base === PT_OBJECT ? undefined : textOf(bytes, base === PT_UNICODE);
}

/** The names an attachment's MAPI properties give it, by property id. */
function readProperties(bytes: Uint8Array): Map<number, string> {
  const names = new Map<number, string>();
  const reader = new Reader(bytes);
  try {
    const count = reader.u32();
    for (let i = 0; i < count && reader.left > 0; i++) {
      const type = reader.u16();
      const id = reader.u16();
      if (id >= 0x8000) {
        reader.take(16);
        if (reader.u32() === 0) reader.u32();
        else {
          const length = reader.u32();
          reader.take(length);
          reader.skipPadding(length);
        }
      }
      const multi = (type & MULTI_VALUED) !== 0 || type === PT_STRING8 || type === PT_UNICODE || type === PT_BINARY || type === PT_OBJECT;
      // Variable-sized values come with a count of values first; fixed ones only when multi-valued.
      const values = multi ? reader.u32() : 1;
      let first: string | undefined;
      for (let v = 0; v < values && reader.left > 0; v++) {
        const value = readValue(reader, type);
        first ??= value;
      }
      if (first !== undefined && !names.has(id)) names.set(id, first);
    }
  } catch (failure) {
    if (!(failure instanceof Truncated)) throw failure;
  }
  return names;
}

function baseName(name: string): string {
  return name.split(/[\\/]/).pop()!.trim();
}

function fileOf(attachment: Attachment, index: number): EmbeddedFile | undefined {
  if (!attachment.data) return undefined;
  const name = baseName(attachment.longName) || baseName(attachment.title) || `attachment-${index + 1}`;
  return { fileName: name, bytes: attachment.data };
}

export interface TnefContents {
  files: EmbeddedFile[];
  /** Every attachment it holds is among the files: the stream read to its end, none kept in another form. */
  complete: boolean;
}

/** The files a TNEF stream carries, in order; none, and not complete, when the bytes are not TNEF. */
export function readTnef(bytes: Uint8Array): TnefContents {
  const reader = new Reader(bytes);
  const attachments: Attachment[] = [];
  let readToTheEnd = false;
  try {
    if (reader.u32() !== SIGNATURE) return { files: [], complete: false };
    reader.u16();
    while (reader.left > 0) {
      const level = reader.u8();
      const id = reader.u32() & 0xffff;
      const data = reader.take(reader.u32());
      reader.u16();
      if (level !== LEVEL_ATTACHMENT) continue;
      if (id === ATT_ATTACH_RENDDATA) attachments.push({ title: "", longName: "" });
      const current = attachments[attachments.length - 1];
      if (!current) continue;
      if (id === ATT_ATTACH_TITLE) current.title = textOf(data, false);
      else if (id === ATT_ATTACH_DATA) current.data = data.slice();
      else if (id === ATT_ATTACHMENT) {
        const names = readProperties(data);
        current.longName = names.get(PR_ATTACH_LONG_FILENAME) ?? names.get(PR_ATTACH_FILENAME) ?? names.get(PR_DISPLAY_NAME) ?? current.longName;
      }
    }
    readToTheEnd = true;
  } catch (failure) {
    if (!(failure instanceof Truncated)) throw failure;
  }
  const files = attachments.flatMap((attachment, i) => fileOf(attachment, i) ?? []);
  return { files, complete: readToTheEnd && files.length === attachments.length };
}
