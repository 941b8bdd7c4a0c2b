// Files uuencoded into a plain text body ("begin 644 name" … "end"), as old
// mailers and some scanners still send them: cut out of the text and given
// back as bytes. A block that does not read as uuencode stays in the text.

export interface EmbeddedFile {
  fileName: string;
  bytes: Uint8Array;
}

export interface SplitText {
  text: string;
  files: EmbeddedFile[];
}

const BEGIN = /^begin [0-7]{3,4} (.*\S)\s*$/;
const END = /^end\s*$/;
// Each line: a length character, then groups of four characters of six bits each.
const DATA_LINE = /^[\x20-\x60]*$/;

const sixBits = (char: string | undefined) => (char === undefined ? 0 : (char.charCodeAt(0) - 32) & 63);

function decodeLine(line: string, into: number[]): void {
  const count = sixBits(line[0]);
  // Encoders drop trailing spaces, which stand for zero bits: missing characters read as zero.
  for (let i = 1, written = 0; written < count; i += 4) {
    const [a, b, c, d] = [line[i], line[i + 1], line[i + 2], line[i + 3]].map(sixBits);
    const bytes = [(a << 2) | (b >> 4), ((b & 15) << 4) | (c >> 2), ((c & 3) << 6) | d];
    for (const byte of bytes) if (written++ < count) into.push(byte & 255);
  }
}

/** The bytes of the block starting after `lines[begin]`, and the index of its "end" line; undefined when it is not uuencode. */
function readBlock(lines: string[], begin: number): { bytes: Uint8Array; end: number } | undefined {
  const bytes: number[] = [];
  for (let i = begin + 1; i < lines.length; i++) {
    const line = lines[i].replace(/\r$/, "");
    if (END.test(line)) return { bytes: Uint8Array.from(bytes), end: i };
    if (!DATA_LINE.test(line)) return undefined;
    decodeLine(line, bytes);
  }
  return undefined;
}

/** A base name only: the block's name may carry a path. */
function fileNameOf(name: string): string {
  return name.split(/[\\/]/).pop()!.trim() || "attachment";
}

export function splitUuencoded(text: string): SplitText {
  if (!/^begin [0-7]/m.test(text)) return { text, files: [] };
  const lines = text.split("\n");
  const kept: string[] = [];
  const files: EmbeddedFile[] = [];
  for (let i = 0; i < lines.length; i++) {
    const begin = BEGIN.exec(lines[i].replace(/\r$/, ""));
    const block = begin ? readBlock(lines, i) : undefined;
    if (!begin || !block) {
      kept.push(lines[i]);
      continue;
    }
    files.push({ fileName: fileNameOf(begin[1]), bytes: block.bytes });
    i = block.end;
  }
  return { text: kept.join("\n"), files };
}
