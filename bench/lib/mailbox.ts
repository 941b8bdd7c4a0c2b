// The benchmark mailbox: N one-message threads made from a fixed seed, as
// RFC 5322 texts, so the fake Google and Dovecot serve the same mail.

import { largeMail, type LargeMailShape } from "../../devtools/fake-google/largeMail";

export interface BenchMessage {
  raw: string;
  unread: boolean;
  date: number;
  index: number;
}

const SENDERS = [
  "Zoë Castellanos <zoe.castellanos@example.org>",
  "Jürgen Weiß <juergen.weiss@example.net>",
  "Priya Raghunathan <priya.r@example.org>",
  "Marcus Hale <marcus.hale@example.com>",
  "Ingrid Solberg <ingrid.solberg@example.org>",
  "Hannah Okafor <hannah.okafor@example.com>",
  "Felix Brandt <felix.brandt@example.net>",
  "Kwame Mensah <kwame.mensah@example.net>",
  "Cityline Bank <no-reply@alerts.cityline.example>",
  "Harbour Committee <committee@harbour.example>",
];

const TOPICS = [
  "Quarterly figures and the plan for next month",
  "Dinner on Friday?",
  "Draft of the harbour proposal",
  "Your statement is ready",
  "Minutes of the Tuesday meeting",
  "Photos from the hike",
  "Release notes for the next build",
  "Invoice for December",
];

function encodeHeader(text: string): string {
  // RFC 2047 for the non-ASCII display names.
  return /^[\x20-\x7e]*$/.test(text) ? text : `=?UTF-8?B?${Buffer.from(text, "utf8").toString("base64")}?=`;
}

function sender(text: string): string {
  const match = /^(.*) <(.*)>$/.exec(text);
  return match ? `${encodeHeader(match[1])} <${match[2]}>` : text;
}

export function benchMessages(count: number, newest: number, offset = 0): BenchMessage[] {
  const messages: BenchMessage[] = [];
  for (let k = 0; k < count; k++) {
    const i = k + offset;
    const date = newest - i * 37 * 60_000;
    const from = SENDERS[i % SENDERS.length];
    const subject = `${TOPICS[i % TOPICS.length]} (${i + 1})`;
    const body =
      `Hello,\r\n\r\nThis is message ${i + 1} of the benchmark mailbox. ` +
      `It carries a paragraph of ordinary text so that the reader has something to lay out, ` +
      `and a second sentence so that the snippet is cut off at the edge of the list.\r\n\r\n` +
      `Kind regards,\r\n${from.replace(/ <.*/, "")}\r\n`;
    const raw =
      `From: ${sender(from)}\r\n` +
      `To: Bench User <bench@example.com>\r\n` +
      `Subject: ${subject}\r\n` +
      `Date: ${new Date(date).toUTCString().replace("GMT", "+0000")}\r\n` +
      `Message-ID: <bench-${i + 1}@bench.example>\r\n` +
      `MIME-Version: 1.0\r\n` +
      `Content-Type: text/plain; charset=UTF-8\r\n` +
      `Content-Transfer-Encoding: 8bit\r\n` +
      `\r\n` +
      body;
    messages.push({ raw, unread: i % 3 === 0, date, index: i });
  }
  return messages;
}

/** One HTML mail of about `bytes` bytes (a long newsletter of paragraphs and a table), newest of all. */
export function bigHtmlMessage(bytes: number, date: number, shape: LargeMailShape = "single"): BenchMessage {
  return { raw: largeMail(shape, bytes, date), unread: true, date, index: -1 };
}
