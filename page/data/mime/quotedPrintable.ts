// Quoted-printable (RFC 2045, section 6.7) for outgoing bodies: lines of at
// most 76 octets, soft breaks that never split an escape, and white space at
// a line's end escaped so that no transport can strip it.

const MAX_LINE = 76;

function hex(byte: number): string {
  return "=" + byte.toString(16).toUpperCase().padStart(2, "0");
}

function encodeLine(bytes: Uint8Array): string {
  const out: string[] = [];
  let line = "";
  for (let i = 0; i < bytes.length; i++) {
    const byte = bytes[i];
    const atEnd = i === bytes.length - 1;
    const literal = (byte >= 33 && byte <= 126 && byte !== 61) || ((byte === 32 || byte === 9) && !atEnd);
    const piece = literal ? String.fromCharCode(byte) : hex(byte);
    // Room for the "=" of a soft break, except on the line's last piece.
    const room = atEnd ? MAX_LINE : MAX_LINE - 1;
    if (line.length + piece.length > room) {
      out.push(line + "=");
      line = "";
    }
    line += piece;
  }
  out.push(line);
  return out.join("\r\n");
}

/** The quoted-printable form of text lines (already split at their breaks), joined with CRLF. */
export function encodeQuotedPrintable(lines: readonly Uint8Array[]): string {
  return lines.map(encodeLine).join("\r\n");
}
