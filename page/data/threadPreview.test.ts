import { describe, expect, it } from "vitest";
import type { GmailThread } from "./gmail";
import { bytesToBase64Url } from "./mime/base64";
import { messageContent } from "./mime/messageStructure";
import { createThreadPreviewReader, type PreviewWanted, type ThreadPreview } from "./threadPreview";

// Small limits keep the fixtures small; the reader's own are 50,001 and 1,000,000.
const WANTED: PreviewWanted = { exactChars: 41, longerThan: 400 };
const SOLE = { id: "m1", internalDate: "1700000000000" };

interface Spec {
  body: Uint8Array | string;
  mimeType?: string;
  headers?: Record<string, string>;
  filename?: string;
  labelIds?: string[];
  messageId?: string;
  /** The message's members in this order; "payload" stands for the part tree. */
  order?: string[];
  payloadExtra?: Record<string, unknown>;
  pretty?: boolean;
  data?: string;
}

const STAND_IN_ORDER = ["id", "threadId", "labelIds", "snippet", "sizeEstimate", "historyId", "internalDate", "payload"];
const GMAIL_ORDER = ["id", "threadId", "labelIds", "snippet", "payload", "sizeEstimate", "historyId", "internalDate"];

const bytesOf = (body: Uint8Array | string) => (typeof body === "string" ? new TextEncoder().encode(body) : body);

// A threads.get answer as text, its members in the order given.
function answerText(spec: Spec): string {
  const bytes = bytesOf(spec.body);
  const payload = {
    partId: "",
    mimeType: spec.mimeType ?? "text/html",
    filename: spec.filename ?? "",
    headers: Object.entries(spec.headers ?? { From: "Harbour <committee@harbour.example>", Subject: "Digest <weekly>", "Content-Type": "text/html; charset=UTF-8" }).map(
      ([name, value]) => ({ name, value }),
    ),
    ...spec.payloadExtra,
    body: { size: bytes.length, data: spec.data ?? bytesToBase64Url(bytes) },
  };
  const members: Record<string, unknown> = {
    id: spec.messageId ?? "m1",
    threadId: "t1",
    labelIds: spec.labelIds ?? ["INBOX", "UNREAD"],
    snippet: "Harbour figures",
    sizeEstimate: bytes.length + 500,
    historyId: "77",
    internalDate: "1700000000000",
    payload,
  };
  const message = Object.fromEntries((spec.order ?? STAND_IN_ORDER).map((key) => [key, members[key]]));
  return JSON.stringify({ id: "t1", historyId: "77", messages: [message] }, null, spec.pretty === false ? undefined : 2);
}

// Feeds the text in pieces and gives the preview, if one comes.
function previewOf(text: string, size = 97): ThreadPreview | undefined {
  const reader = createThreadPreviewReader("t1", SOLE, WANTED);
  for (let at = 0; at < text.length; at += size) {
    const preview = reader.push(text.slice(at, at + size));
    if (preview) return preview;
  }
  return undefined;
}

// What the reader draws from the whole answer.
function wholeBody(text: string) {
  const thread = JSON.parse(text) as GmailThread;
  return messageContent(thread.messages![0]!.payload).body;
}

const ascii = (n: number) => "<p>Moorings and fees, north quay.</p>\n".repeat(Math.ceil(n / 38)).slice(0, n);

describe("createThreadPreviewReader", () => {
  it.each<[string, Spec]>([
    ["the stand-in's order", { body: ascii(1200) }],
    ["Gmail's order, the date from the listing", { body: ascii(1200), order: GMAIL_ORDER }],
    ["compact JSON", { body: ascii(1200), pretty: false }],
    ["a text body", { body: ascii(1200).replaceAll("<p>", ""), mimeType: "text/plain", headers: { From: "a@x", "Content-Type": "text/plain" } }],
    ["UTF-8 with letters past the certain start", { body: ascii(60) + "Grüße ✓ ".repeat(200) }],
    ["bytes that fail as UTF-8 (read as windows-1252)", { body: new Uint8Array([...bytesOf(ascii(20)), 0xe9, ...bytesOf(ascii(1200))]) }],
    ["a declared ISO-8859-1 body", { body: new Uint8Array([0xc4, ...bytesOf(ascii(1200))]), headers: { "Content-Type": "text/html; charset=ISO-8859-1" } }],
    ["a meta charset", { body: `<meta charset="windows-1251">` + ascii(1200), headers: { From: "a@x" } }],
  ])("gives the whole answer's first screen early: %s", (_, spec) => {
    const text = answerText(spec);
    const whole = wholeBody(text);
    for (const size of [1, 97, 4096]) {
      const preview = previewOf(text, size);
      expect(preview, `pieces of ${size}`).toBeDefined();
      expect(preview!.bodyStart).toBe(whole.content.slice(0, WANTED.exactChars));
      expect(preview!.isHtml).toBe(whole.isHtml);
      const shown = preview!.thread.messages![0]!;
      expect(shown.id).toBe("m1");
      expect(shown.internalDate).toBe("1700000000000");
      expect(shown.payload?.headers).toEqual((JSON.parse(text) as GmailThread).messages![0]!.payload!.headers);
      expect(shown.payload?.body?.data).toBeUndefined();
    }
  });

  it("comes before the body has arrived whole", () => {
    const text = answerText({ body: ascii(100_000) });
    const reader = createThreadPreviewReader("t1", SOLE, WANTED);
    const dataAt = text.indexOf('"data"');
    expect(reader.push(text.slice(0, dataAt + 2000))).toBeDefined();
  });

  // Its first 60 units of base64url hold the 41 units wanted; whether they tell the body is over the limit depends on its size.
  it.each<[string, Spec, boolean]>([
    ["UTF-8 whose size holds over 400 units at three bytes a unit", { body: ascii(1300) }, true],
    ["UTF-8 whose size may hold fewer", { body: ascii(1200) }, false],
    ["a single-byte charset over 400 bytes", { body: ascii(500), headers: { "Content-Type": "text/html; charset=ISO-8859-2" } }, true],
    ["Shift_JIS, whose size tells nothing", { body: ascii(1300), headers: { "Content-Type": "text/html; charset=Shift_JIS" } }, false],
  ])("takes the body's size into account: %s", (_, spec, early) => {
    const text = answerText(spec);
    const dataStart = text.indexOf('"', text.indexOf('"data"') + 6) + 1;
    const reader = createThreadPreviewReader("t1", SOLE, WANTED);
    const first = reader.push(text.slice(0, dataStart + 60));
    expect(first !== undefined).toBe(early);
    const preview = first ?? reader.push(text.slice(dataStart + 60));
    expect(preview?.bodyStart).toBe(wholeBody(text).content.slice(0, WANTED.exactChars));
  });

  it.each<[string, Spec]>([
    ["another message than the listing's", { body: ascii(1200), messageId: "m9" }],
    ["a draft", { body: ascii(1200), labelIds: ["DRAFT"] }],
    ["labels that come after the body", { body: ascii(1200), order: ["id", "payload", "labelIds", "internalDate"] }],
    ["a body with a file name", { body: ascii(1200), filename: "digest.html" }],
    ["an attached body", { body: ascii(1200), headers: { "Content-Disposition": "attachment", "Content-Type": "text/html" } }],
    ["a calendar", { body: ascii(1200), mimeType: "text/calendar" }],
    ["a multipart payload", { body: ascii(1200), mimeType: "multipart/alternative" }],
    ["parts beside the body", { body: ascii(1200), payloadExtra: { parts: [{ partId: "0", mimeType: "text/plain", body: { size: 0 } }] } }],
    ["letters inside the certain start (UTF-8 or windows-1252 not yet known)", { body: "Grüße ✓ " + ascii(1200) }],
    ["a byte-order mark", { body: new Uint8Array([0xef, 0xbb, 0xbf, ...bytesOf(ascii(1200))]) }],
    ["a body no longer than the limit", { body: ascii(400) }],
    ["data that is not base64url", { body: ascii(1200), data: "QUJD+/" + "A".repeat(2000) }],
  ])("gives none for %s", (_, spec) => {
    expect(previewOf(answerText(spec))).toBeUndefined();
  });

  it("gives none when the listing had no date and the answer's comes after the body", () => {
    const reader = createThreadPreviewReader("t1", { id: "m1" }, WANTED);
    const text = answerText({ body: ascii(1200), order: GMAIL_ORDER });
    expect(reader.push(text)).toBeUndefined();
  });

  it("gives the preview once and reads nothing after it", () => {
    const text = answerText({ body: ascii(1200) });
    const reader = createThreadPreviewReader("t1", SOLE, WANTED);
    const half = text.indexOf('"data"') + 1000;
    expect(reader.push(text.slice(0, half))).toBeDefined();
    expect(reader.done()).toBe(true);
    expect(reader.push(text.slice(half))).toBeUndefined();
  });
});
