// A useful subset of Gmail's search syntax, matched per message as Gmail does: words and
// quoted phrases, from:, to:, cc:, subject:, is:, in:, label:, category:, has:attachment,
// after:/before:, newer_than:/older_than:, rfc822msgid:, a leading "-" to negate and OR
// between terms.

import { type Mailbox, type Message } from "./mailbox";
import { type MimePart, headerValue, plainTextOf } from "./mime";

type Term = { negate: boolean; key: string; value: string };
export type Query = { alternatives: Term[][]; mentionsTrashOrSpam: boolean };

export function parseQuery(q: string): Query {
  const raw: Array<Term | "OR"> = [];
  const re = /(-)?(?:([A-Za-z][A-Za-z0-9_]*):)?(?:"([^"]*)"|\(([^)]*)\)|(\S+))/g;
  for (const m of q.matchAll(re)) {
    const [, neg, key, quoted, grouped, bare] = m;
    if (!key && !neg && bare === "OR") {
      raw.push("OR");
      continue;
    }
    const value = quoted ?? grouped ?? bare ?? "";
    raw.push({ negate: neg === "-", key: (key ?? "").toLowerCase(), value });
  }
  // "a OR b c" groups as "(a OR b) c": each OR joins its neighbours into one alternative set.
  const groups: Term[][] = [];
  let pendingOr = false;
  for (const item of raw) {
    if (item === "OR") {
      pendingOr = true;
      continue;
    }
    if (pendingOr && groups.length > 0) groups[groups.length - 1]!.push(item);
    else groups.push([item]);
    pendingOr = false;
  }
  const mentionsTrashOrSpam = groups.some((g) =>
    g.some((t) => (t.key === "in" || t.key === "label") && /^(trash|spam|anywhere)$/i.test(t.value)),
  );
  return { alternatives: groups, mentionsTrashOrSpam };
}

function words(text: string): string[] {
  return text.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? [];
}

function containsWords(haystack: string[], needle: string[]): boolean {
  if (needle.length === 0) return true;
  for (let i = 0; i + needle.length <= haystack.length; i++) {
    if (needle.every((w, j) => haystack[i + j] === w)) return true;
  }
  return false;
}

function hasAttachment(part: MimePart): boolean {
  if (part.filename) return true;
  return (part.parts ?? []).some(hasAttachment);
}

function labelMatches(mailbox: Mailbox, message: Message, value: string): boolean {
  const wanted = value.toLowerCase();
  return message.labelIds.some((id) => {
    if (id.toLowerCase() === wanted) return true;
    const name = mailbox.label(id)?.name.toLowerCase() ?? "";
    return name === wanted || name.replace(/[\s/]+/g, "-") === wanted.replace(/[\s/]+/g, "-");
  });
}

function parseDay(value: string): number | null {
  const m = /^(\d{4})[/-](\d{1,2})[/-](\d{1,2})$/.exec(value);
  if (m) return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (/^\d+$/.test(value)) return Number(value) * 1000;
  return null;
}

function relative(value: string, now: number): number | null {
  const m = /^(\d+)([dmy])$/.exec(value);
  if (!m) return null;
  const days = Number(m[1]) * (m[2] === "d" ? 1 : m[2] === "m" ? 30 : 365);
  return now - days * 86400000;
}

function termMatches(mailbox: Mailbox, message: Message, term: Term, now: number): boolean {
  const h = message.payload.headers;
  const header = (name: string) => (headerValue(h, name) ?? "").toLowerCase();
  const value = term.value.toLowerCase();
  switch (term.key) {
    case "":
      return containsWords(
        words([headerValue(h, "Subject"), headerValue(h, "From"), headerValue(h, "To"), plainTextOf(message.payload)].join(" ")),
        words(value),
      );
    case "from":
      return header("From").includes(value) || (value === "me" && header("From").includes(mailbox.email));
    case "to":
      return `${header("To")} ${header("Cc")}`.includes(value === "me" ? mailbox.email : value);
    case "cc":
      return header("Cc").includes(value);
    case "subject":
      return containsWords(words(headerValue(h, "Subject") ?? ""), words(value));
    case "is":
      if (value === "unread") return message.labelIds.includes("UNREAD");
      if (value === "read") return !message.labelIds.includes("UNREAD");
      if (value === "starred") return message.labelIds.includes("STARRED");
      if (value === "important") return message.labelIds.includes("IMPORTANT");
      return false;
    case "in":
      if (value === "anywhere") return true;
      return labelMatches(mailbox, message, value);
    case "label":
      return labelMatches(mailbox, message, value);
    case "category":
      return message.labelIds.includes(`CATEGORY_${value.toUpperCase()}`);
    case "rfc822msgid":
      // The Message-ID header, with or without its angle brackets.
      return (headerValue(h, "Message-ID") ?? "").trim().replace(/^<|>$/g, "") === term.value.replace(/^<|>$/g, "");
    case "has":
      return value === "attachment" ? hasAttachment(message.payload) : false;
    case "after": {
      const t = parseDay(value);
      return t !== null && message.internalDate >= t;
    }
    case "before": {
      const t = parseDay(value);
      return t !== null && message.internalDate < t;
    }
    case "newer_than": {
      const t = relative(value, now);
      return t !== null && message.internalDate >= t;
    }
    case "older_than": {
      const t = relative(value, now);
      return t !== null && message.internalDate < t;
    }
    default:
      // Gmail reads an unknown "key:value" as words.
      return containsWords(words(plainTextOf(message.payload)), words(`${term.key} ${term.value}`));
  }
}

export function messageMatches(mailbox: Mailbox, message: Message, query: Query, now: number): boolean {
  if (!query.mentionsTrashOrSpam && (message.labelIds.includes("TRASH") || message.labelIds.includes("SPAM"))) {
    return false;
  }
  return query.alternatives.every((group) =>
    group.some((term) => termMatches(mailbox, message, term, now) !== term.negate),
  );
}
