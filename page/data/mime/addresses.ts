// RFC 5322 address lists as real mail writes them: display names, quoted
// strings with escapes, comments, bare and angle-bracket addresses, empty
// addresses and groups. Lenient: whatever cannot be read as an address is
// kept as one, so a header value is never dropped.

export interface Address {
  /** Display name without quotes or escapes; "" when there is none. */
  name: string;
  /** The address as written, without angle brackets; may be "". */
  email: string;
}

type Token =
  | { kind: "atom"; text: string }
  | { kind: "quoted"; text: string }
  | { kind: "comment"; text: string }
  | { kind: "angle"; text: string }
  | { kind: "special"; text: "," | ":" | ";" };

function readQuoted(value: string, start: number): [string, number] {
  let text = "";
  let i = start + 1;
  while (i < value.length && value[i] !== '"') {
    if (value[i] === "\\" && i + 1 < value.length) i++;
    text += value[i];
    i++;
  }
  return [text, i + 1];
}

function readComment(value: string, start: number): [string, number] {
  let depth = 0;
  let text = "";
  let i = start;
  for (; i < value.length; i++) {
    const c = value[i];
    if (c === "\\" && i + 1 < value.length) {
      text += value[++i];
      continue;
    }
    if (c === "(") {
      depth++;
      if (depth === 1) continue;
    } else if (c === ")") {
      depth--;
      if (depth === 0) return [text, i + 1];
    }
    text += c;
  }
  return [text, i];
}

function readAngle(value: string, start: number): [string, number] {
  const end = value.indexOf(">", start);
  if (end < 0) return [value.slice(start + 1).trim(), value.length];
  return [value.slice(start + 1, end).trim(), end + 1];
}

const ATOM_END = /[\s"(<,:;]/;

function tokenize(value: string): Token[] {
  const tokens: Token[] = [];
  let i = 0;
  while (i < value.length) {
    const c = value[i];
    if (/\s/.test(c)) {
      i++;
    } else if (c === '"') {
      const [text, next] = readQuoted(value, i);
      tokens.push({ kind: "quoted", text });
      i = next;
    } else if (c === "(") {
      const [text, next] = readComment(value, i);
      tokens.push({ kind: "comment", text });
      i = next;
    } else if (c === "<") {
      const [text, next] = readAngle(value, i);
      tokens.push({ kind: "angle", text });
      i = next;
    } else if (c === "," || c === ":" || c === ";") {
      tokens.push({ kind: "special", text: c });
      i++;
    } else {
      let end = i + 1;
      while (end < value.length && !ATOM_END.test(value[end])) end++;
      tokens.push({ kind: "atom", text: value.slice(i, end) });
      i = end;
    }
  }
  return tokens;
}

function joinPhrase(words: Token[]): string {
  return words
    .map((word) => word.text)
    .join(" ")
    .replace(/\s+/g, " ")
    .trim();
}

/** One mailbox from the tokens between two commas (or a group's edges). */
function mailboxOf(tokens: Token[]): Address | undefined {
  if (tokens.length === 0) return undefined;
  const angle = tokens.find((token) => token.kind === "angle");
  const phrase = tokens.filter((token) => token.kind === "atom" || token.kind === "quoted");
  const comments = tokens.filter((token) => token.kind === "comment");
  if (angle) {
    const before = tokens.slice(0, tokens.indexOf(angle)).filter((token) => token.kind !== "comment");
    return { name: joinPhrase(before), email: angle.text };
  }
  // addr-spec alone: the words make the address; a comment, if any, names it.
  const email = phrase.map((token) => (token.kind === "quoted" ? `"${token.text}"` : token.text)).join("");
  if (email === "" && comments.length === 0) return undefined;
  return { name: joinPhrase(comments), email };
}

/** Every mailbox of an address list, groups flattened into their members. */
export function parseAddressList(value: string): Address[] {
  const tokens = tokenize(value);
  const addresses: Address[] = [];
  let current: Token[] = [];
  const flush = () => {
    const mailbox = mailboxOf(current);
    if (mailbox) addresses.push(mailbox);
    current = [];
  };
  for (const token of tokens) {
    if (token.kind !== "special") {
      current.push(token);
    } else if (token.text === ":" && !current.some((t) => t.kind === "angle")) {
      // A group's display name ends here; its members follow.
      current = [];
    } else {
      flush();
    }
  }
  flush();
  return addresses;
}

/** The first mailbox of a value, or an empty one. */
export function parseAddress(value: string): Address {
  return parseAddressList(value)[0] ?? { name: "", email: "" };
}
