// RFC 5322 / MIME reading and writing, enough for the mail the app sends and the mail the
// demo mailbox holds: multipart trees, quoted-printable and base64 bodies, RFC 2047 header words.

export interface Header {
  name: string;
  value: string;
}

// One node of a message's part tree. Leaf parts carry their content already decoded from any
// content transfer encoding; multipart nodes carry children instead.
export interface MimePart {
  mimeType: string;
  headers: Header[];
  body?: Buffer;
  filename?: string;
  parts?: MimePart[];
}

export function base64UrlEncode(data: Buffer | string): string {
  return Buffer.from(data).toString("base64url");
}

// Gmail accepts both alphabets and optional padding; anything else is refused as Google does.
export function base64UrlDecode(text: string): Buffer | null {
  const compact = text.replace(/\s+/g, "");
  if (!/^[A-Za-z0-9+/_-]*={0,2}$/.test(compact)) return null;
  if (compact.replace(/=+$/, "").length % 4 === 1) return null;
  return Buffer.from(compact.replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, ""), "base64url");
}

export function headerValue(headers: Header[], name: string): string | undefined {
  const lower = name.toLowerCase();
  return headers.find((h) => h.name.toLowerCase() === lower)?.value;
}

// Splits "type/subtype; a=b; c="d"" into the lowercased type and its parameters.
export function parseContentType(value: string | undefined): { type: string; params: Record<string, string> } {
  if (!value) return { type: "text/plain", params: { charset: "us-ascii" } };
  const [typePart, ...rest] = splitParams(value);
  const params: Record<string, string> = {};
  const extended: Record<string, { index: number; value: string; encoded: boolean }[]> = {};
  for (const item of rest) {
    const eq = item.indexOf("=");
    if (eq < 0) continue;
    let v = item.slice(eq + 1).trim();
    if (v.startsWith('"') && v.endsWith('"')) v = v.slice(1, -1).replace(/\\(.)/g, "$1");
    const key = item.slice(0, eq).trim().toLowerCase();
    // RFC 2231: name*=charset'lang'%XX, or pieces name*0, name*1*, ...
    const piece = /^([^*]+)\*(?:(\d+)(\*)?|())$/.exec(key);
    if (piece) {
      const encoded = piece[3] === "*" || piece[4] === "";
      (extended[piece[1]!] ??= []).push({ index: Number(piece[2] ?? 0), value: v, encoded });
    } else {
      params[key] = v;
    }
  }
  for (const [key, pieces] of Object.entries(extended)) params[key] = joinExtended(pieces);
  return { type: (typePart ?? "text/plain").trim().toLowerCase(), params };
}

function joinExtended(pieces: { index: number; value: string; encoded: boolean }[]): string {
  pieces.sort((a, b) => a.index - b.index);
  let charset = "utf-8";
  const bytes: number[] = [];
  pieces.forEach((piece, i) => {
    let value = piece.value;
    if (i === 0 && piece.encoded) {
      const parts = value.split("'");
      if (parts.length >= 3) {
        charset = parts[0] || "utf-8";
        value = parts.slice(2).join("'");
      }
    }
    if (piece.encoded) for (const b of Buffer.from(value.replace(/%([0-9A-Fa-f]{2})/g, (_m, h: string) => String.fromCharCode(parseInt(h, 16))), "latin1")) bytes.push(b);
    else for (const b of Buffer.from(value, "utf8")) bytes.push(b);
  });
  return decodeCharset(Buffer.from(bytes), charset);
}

function splitParams(value: string): string[] {
  const out: string[] = [];
  let current = "";
  let quoted = false;
  for (let i = 0; i < value.length; i++) {
    const c = value[i]!;
    if (c === '"' && value[i - 1] !== "\\") quoted = !quoted;
    if (c === ";" && !quoted) {
      out.push(current);
      current = "";
    } else current += c;
  }
  out.push(current);
  return out;
}

// Decodes RFC 2047 encoded words; adjacent encoded words separated only by white space join.
export function decodeEncodedWords(value: string): string {
  return value
    .replace(/(=\?[^?]+\?[bBqQ]\?[^?]*\?=)\s+(?==\?[^?]+\?[bBqQ]\?[^?]*\?=)/g, "$1")
    .replace(/=\?([^?]+)\?([bBqQ])\?([^?]*)\?=/g, (_all, charset: string, enc: string, text: string) => {
      const bytes =
        enc.toUpperCase() === "B"
          ? Buffer.from(text, "base64")
          : decodeQuotedPrintable(text.replace(/_/g, " "), false);
      return decodeCharset(bytes, charset);
    });
}

export function encodeHeaderWord(value: string): string {
  // eslint-disable-next-line no-control-regex
  if (/^[\x20-\x7e]*$/.test(value)) return value;
  return `=?UTF-8?B?${Buffer.from(value, "utf8").toString("base64")}?=`;
}

function decodeCharset(bytes: Buffer, charset: string): string {
  const name = charset.toLowerCase().split("*")[0]!;
  try {
    return new TextDecoder(name === "us-ascii" ? "utf-8" : name).decode(bytes);
  } catch {
    return bytes.toString("latin1");
  }
}

export function decodeQuotedPrintable(text: string, softBreaks = true): Buffer {
  const source = softBreaks ? text.replace(/=\r?\n/g, "") : text;
  const bytes: number[] = [];
  for (let i = 0; i < source.length; i++) {
    const c = source[i]!;
    const hex = source.slice(i + 1, i + 3);
    if (c === "=" && /^[0-9A-Fa-f]{2}$/.test(hex)) {
      bytes.push(parseInt(hex, 16));
      i += 2;
    } else {
      for (const b of Buffer.from(c, "utf8")) bytes.push(b);
    }
  }
  return Buffer.from(bytes);
}

export function encodeQuotedPrintable(data: Buffer): string {
  const lines: string[] = [];
  for (const line of data.toString("binary").split("\n")) {
    const raw = line.endsWith("\r") ? line.slice(0, -1) : line;
    let encoded = "";
    for (let i = 0; i < raw.length; i++) {
      const code = raw.charCodeAt(i);
      const trailingSpace = (code === 32 || code === 9) && i === raw.length - 1;
      encoded +=
        code === 61 || code > 126 || (code < 32 && code !== 9) || trailingSpace
          ? "=" + code.toString(16).toUpperCase().padStart(2, "0")
          : raw[i];
    }
    // Soft line breaks keep every encoded line within 76 characters.
    while (encoded.length > 76) {
      let cut = 75;
      if (encoded[cut - 1] === "=") cut -= 1;
      else if (encoded[cut - 2] === "=") cut -= 2;
      lines.push(encoded.slice(0, cut) + "=");
      encoded = encoded.slice(cut);
    }
    lines.push(encoded);
  }
  return lines.join("\r\n");
}

// Splits a header block into fields, unfolding continuation lines.
export function parseHeaderBlock(block: string): Header[] {
  const headers: Header[] = [];
  for (const line of block.split(/\r?\n/)) {
    if (line === "") continue;
    if (/^[ \t]/.test(line) && headers.length > 0) {
      headers[headers.length - 1]!.value += " " + line.trim();
      continue;
    }
    const colon = line.indexOf(":");
    if (colon <= 0) continue;
    headers.push({ name: line.slice(0, colon).trim(), value: line.slice(colon + 1).trim() });
  }
  return headers.map((h) => ({ name: h.name, value: decodeEncodedWords(h.value) }));
}

function splitHeadAndBody(text: string): [string, string] {
  const match = /\r?\n\r?\n/.exec(text);
  if (!match) return [text, ""];
  return [text.slice(0, match.index), text.slice(match.index + match[0].length)];
}

// Reads a raw RFC 5322 message (as "binary" text, one char per byte) into a part tree.
export function parseMessage(raw: Buffer | string): MimePart {
  const text = typeof raw === "string" ? Buffer.from(raw, "utf8").toString("binary") : raw.toString("binary");
  return parsePart(text, "text/plain");
}

function parsePart(text: string, defaultType: string): MimePart {
  const [head, body] = splitHeadAndBody(text);
  // Header text is read as UTF-8 bytes: raw 8-bit headers are common in practice.
  const headers = parseHeaderBlock(Buffer.from(head, "binary").toString("utf8"));
  const ct = headerValue(headers, "Content-Type");
  const { type, params } = ct ? parseContentType(ct) : { type: defaultType, params: {} as Record<string, string> };
  const disposition = headerValue(headers, "Content-Disposition");
  const filename =
    (disposition && parseContentType(disposition).params["filename"]) || params["name"] || undefined;
  if (type.startsWith("multipart/") && params["boundary"]) {
    const childDefault = type === "multipart/digest" ? "message/rfc822" : "text/plain";
    const parts = splitMultipart(body, params["boundary"]).map((p) => parsePart(p, childDefault));
    return { mimeType: type, headers, parts };
  }
  const cte = (headerValue(headers, "Content-Transfer-Encoding") ?? "7bit").toLowerCase().trim();
  let content: Buffer;
  if (cte === "base64") content = Buffer.from(body.replace(/[^A-Za-z0-9+/=]/g, ""), "base64");
  else if (cte === "quoted-printable") content = decodeQuotedPrintable(body);
  else content = Buffer.from(body, "binary");
  const named = filename ? { filename: decodeEncodedWords(filename) } : {};
  // Gmail shows an attached message as a part whose one child is that message's own tree.
  if (type === "message/rfc822") return { mimeType: type, headers, body: content, parts: [parsePart(content.toString("binary"), "text/plain")], ...named };
  return { mimeType: type, headers, body: content, ...named };
}

function splitMultipart(body: string, boundary: string): string[] {
  const parts: string[] = [];
  const lines = body.split(/\r?\n/);
  let current: string[] | null = null;
  for (const line of lines) {
    const trimmed = line.trimEnd();
    if (trimmed === `--${boundary}--`) {
      if (current) parts.push(current.join("\r\n"));
      current = null;
      break;
    }
    if (trimmed === `--${boundary}`) {
      if (current) parts.push(current.join("\r\n"));
      current = [];
      continue;
    }
    current?.push(line);
  }
  if (current) parts.push(current.join("\r\n"));
  return parts;
}

// Writes a part tree back out as RFC 5322 text with CR LF line ends. Text parts use
// quoted-printable, other leaves base64.
export function serializeMessage(part: MimePart, boundarySeed = "b"): string {
  return serializePart(part, boundarySeed, 0);
}

function serializePart(part: MimePart, seed: string, depth: number): string {
  if (part.mimeType === "message/rfc822" && part.body) {
    const lines = part.headers.map((h) => `${h.name}: ${encodeHeaderValue(h.name, h.value)}`);
    return lines.join("\r\n") + "\r\n\r\n" + part.body.toString("utf8");
  }
  const headers = part.headers.filter(
    (h) => !/^(content-type|content-transfer-encoding)$/i.test(h.name),
  );
  const ctHeader = headerValue(part.headers, "Content-Type");
  const lines = headers.map((h) => `${h.name}: ${encodeHeaderValue(h.name, h.value)}`);
  if (part.parts) {
    const boundary = `=_${seed}_${depth}_${part.parts.length}`;
    const type = ctHeader ? parseContentType(ctHeader).type : part.mimeType;
    lines.push(`Content-Type: ${type}; boundary="${boundary}"`);
    const children = part.parts.map((p, i) => serializePart(p, `${seed}${i}`, depth + 1));
    return (
      lines.join("\r\n") +
      "\r\n\r\n" +
      children.map((c) => `--${boundary}\r\n${c}\r\n`).join("") +
      `--${boundary}--\r\n`
    );
  }
  const body = part.body ?? Buffer.alloc(0);
  lines.push(`Content-Type: ${ctHeader ?? part.mimeType}`);
  if (part.mimeType.startsWith("text/")) {
    lines.push("Content-Transfer-Encoding: quoted-printable");
    return lines.join("\r\n") + "\r\n\r\n" + encodeQuotedPrintable(body);
  }
  lines.push("Content-Transfer-Encoding: base64");
  return lines.join("\r\n") + "\r\n\r\n" + (body.toString("base64").match(/.{1,76}/g) ?? []).join("\r\n");
}

function encodeHeaderValue(name: string, value: string): string {
  // eslint-disable-next-line no-control-regex
  if (/^[\x20-\x7e]*$/.test(value)) return value;
  if (/^(from|to|cc|bcc|reply-to|sender)$/i.test(name)) {
    // Encode only display names so the addresses stay readable to any reader.
    return value.replace(/(^|,\s*)"?([^"<,]*[^\x20-\x7e][^"<,]*?)"?\s*</g, (_m, lead: string, display: string) => {
      return `${lead}${encodeHeaderWord(display.trim())} <`;
    });
  }
  return encodeHeaderWord(value);
}

// Text of a part tree for snippets and search: the first text/plain leaf, else the first
// text/html leaf with its markup stripped.
export function plainTextOf(part: MimePart): string {
  const plain = findLeaf(part, "text/plain");
  if (plain?.body) return plain.body.toString("utf8");
  const html = findLeaf(part, "text/html");
  if (html?.body) return htmlToText(html.body.toString("utf8"));
  return "";
}

function findLeaf(part: MimePart, type: string): MimePart | undefined {
  if (part.mimeType === "message/rfc822") return undefined;
  if (part.parts) {
    for (const child of part.parts) {
      const found = findLeaf(child, type);
      if (found) return found;
    }
    return undefined;
  }
  return part.mimeType === type && !part.filename ? part : undefined;
}

export function htmlToText(html: string): string {
  return html
    .replace(/<(style|script|head|title)[^>]*>[\s\S]*?<\/\1>/gi, " ")
    .replace(/<[^>]+>/g, " ")
    .replace(/&nbsp;/g, " ")
    .replace(/&amp;/g, "&")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&#(\d+);/g, (_m, d: string) => String.fromCodePoint(Number(d)));
}

// Address list parsing: "Name <a@b>, c@d" -> bare addresses, lowercased.
export function addressesOf(value: string | undefined): string[] {
  if (!value) return [];
  const out: string[] = [];
  for (const m of value.matchAll(/<([^>]+)>|([^\s,<>"]+@[^\s,<>"]+)/g)) {
    out.push((m[1] ?? m[2] ?? "").trim().toLowerCase());
  }
  return out;
}
