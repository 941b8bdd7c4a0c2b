import { describe, expect, it } from "vitest";
import type { GmailThread } from "./gmail";
import { bytesToBase64Url } from "./mime/base64";
import { messageContent } from "./mime/messageStructure";
import { createThreadSkim, isThreadPreview, type KnownMessage, type ThreadPreviewRequest, type ThreadPreview } from "./threadPreview";

// Small limits keep the fixtures small; the reader's own are 50,001 and 1,000,000.
const WANTED = { exactChars: 41, longerThan: 400 };
const SOLE: KnownMessage = { id: "m1", internalDate: "1700000000000", sizeEstimate: 2000 };
const REQUEST: ThreadPreviewRequest = { ...WANTED, known: [SOLE] };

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

// Feeds the text in pieces and gives the first screen, if one comes before the end.
function previewOf(text: string, size = 97, request = REQUEST): ThreadPreview | undefined {
  const skim = createThreadSkim("t1", request);
  for (let at = 0; at < text.length; at += size) {
    const early = skim.push(text.slice(at, at + size));
    if (early) return early.preview;
  }
  return undefined;
}

const startOf = (preview: ThreadPreview | undefined, messageId = "m1", partId = "") => preview?.starts.get(messageId)?.get(partId);

// What the reader draws from the whole answer.
function wholeBody(text: string) {
  const thread = JSON.parse(text) as GmailThread;
  return messageContent(thread.messages![0]!.payload).body;
}

const ascii = (n: number) => "<p>Moorings and fees, north quay.</p>\n".repeat(Math.ceil(n / 38)).slice(0, n);

describe("createThreadSkim: a single-part message", () => {
  it.each<[string, Spec]>([
    ["the stand-in's order", { body: ascii(1200) }],
    ["Gmail's order, the date from the listing", { body: ascii(1200), order: GMAIL_ORDER }],
    ["compact JSON", { body: ascii(1200), pretty: false }],
    ["a text body", { body: ascii(1200).replaceAll("<p>", ""), mimeType: "text/plain", headers: { From: "a@x", "Content-Type": "text/plain" } }],
    ["UTF-8 with letters past the certain start", { body: ascii(60) + "Grüße ✓ ".repeat(200) }],
    ["letters inside the start, as UTF-8 until a byte fails", { body: "Grüße ✓ " + ascii(1200) }],
    ["a byte-order mark", { body: new Uint8Array([0xef, 0xbb, 0xbf, ...bytesOf(ascii(1200))]) }],
    ["bytes that fail as UTF-8 (read as windows-1252)", { body: new Uint8Array([...bytesOf(ascii(20)), 0xe9, ...bytesOf(ascii(1200))]) }],
    ["a declared ISO-8859-1 body", { body: new Uint8Array([0xc4, ...bytesOf(ascii(1200))]), headers: { "Content-Type": "text/html; charset=ISO-8859-1" } }],
    ["a meta charset", { body: `<meta charset="windows-1251">` + ascii(1200), headers: { From: "a@x" } }],
  ])("gives the whole answer's first screen early: %s", (_, spec) => {
    const text = answerText(spec);
    const whole = wholeBody(text);
    for (const size of [1, 97, 4096]) {
      const preview = previewOf(text, size);
      expect(preview, `pieces of ${size}`).toBeDefined();
      expect(startOf(preview)).toBe(whole.content.slice(0, WANTED.exactChars));
      const shown = preview!.thread.messages![0]!;
      expect(shown.id).toBe("m1");
      expect(shown.internalDate).toBe("1700000000000");
      expect(shown.payload?.headers).toEqual((JSON.parse(text) as GmailThread).messages![0]!.payload!.headers);
      expect(shown.payload?.body?.data).toBeUndefined();
    }
  });

  it("comes before the body has arrived whole", () => {
    const text = answerText({ body: ascii(100_000) });
    const skim = createThreadSkim("t1", REQUEST);
    const dataAt = text.indexOf('"data"');
    expect(skim.push(text.slice(0, dataAt + 2000))?.complete).toBe(true);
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
    const skim = createThreadSkim("t1", REQUEST);
    const first = skim.push(text.slice(0, dataStart + 60));
    expect(first !== undefined).toBe(early);
    const preview = first?.preview ?? skim.push(text.slice(dataStart + 60))?.preview ?? (skim.end() as ThreadPreview);
    expect(startOf(preview)).toBe(wholeBody(text).content.slice(0, WANTED.exactChars));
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
    ["a body no longer than the limit", { body: ascii(400) }],
    ["data that is not base64url", { body: ascii(1200), data: "QUJD+/" + "A".repeat(2000) }],
  ])("gives no first screen before the end for %s", (_, spec) => {
    expect(previewOf(answerText(spec))).toBeUndefined();
  });

  it("gives none early when the listing had no date and the answer's comes after the body", () => {
    const text = answerText({ body: ascii(1200), order: GMAIL_ORDER });
    expect(previewOf(text, 97, { ...WANTED, known: [{ id: "m1", sizeEstimate: 2000 }] })).toBeUndefined();
  });

  it("gives the first screen once", () => {
    const text = answerText({ body: ascii(1200) });
    const skim = createThreadSkim("t1", REQUEST);
    const half = text.indexOf('"data"') + 1000;
    expect(skim.push(text.slice(0, half))).toBeDefined();
    expect(skim.push(text.slice(half))).toBeUndefined();
  });

  it("reads on after a start with letters beyond ASCII, and gives windows-1252's reading when a later byte fails", () => {
    const body = new Uint8Array([...bytesOf("Grüße ✓ " + ascii(1200)), 0xe9, ...bytesOf(ascii(200))]);
    const text = answerText({ body });
    const skim = createThreadSkim("t1", REQUEST);
    const half = text.indexOf('"data"') + 1000;
    const early = skim.push(text.slice(0, half));
    expect(early?.complete).toBe(false);
    expect(startOf(early?.preview)).toBe(("Grüße ✓ " + ascii(1200)).slice(0, WANTED.exactChars));
    skim.push(text.slice(half));
    const end = skim.end();
    expect(isThreadPreview(end) && startOf(end)).toBe(wholeBody(text).content.slice(0, WANTED.exactChars));
    expect(startOf(end as ThreadPreview)).toContain("Ã¼");
  });

  it.each([
    ["UTF-8 throughout", new Uint8Array([...bytesOf("Grüße ✓ " + ascii(1200)), ...bytesOf("café ✓ ".repeat(300))])],
    ["a byte that fails near the end", new Uint8Array([...bytesOf("Grüße ✓ " + ascii(1200)), ...bytesOf("café ✓ ".repeat(300)), 0xff, 0x41])],
    ["a sequence cut off at the end", new Uint8Array([...bytesOf("Grüße ✓ " + ascii(1200)), 0xe2, 0x9c])],
  ])("gives at the end the start the whole answer gives, whatever the pieces, for %s", (_, body) => {
    const text = answerText({ body });
    for (const size of [1, 3, 97, 4096]) {
      const skim = createThreadSkim("t1", { ...WANTED });
      for (let at = 0; at < text.length; at += size) skim.push(text.slice(at, at + size));
      const end = skim.end();
      expect(isThreadPreview(end) && startOf(end), `pieces of ${size}`).toBe(wholeBody(text).content.slice(0, WANTED.exactChars));
    }
  });

  it("gives what the whole answer gives at its end, for every answer in the early table", () => {
    for (const spec of [{ body: ascii(1200) }, { body: ascii(1200), order: GMAIL_ORDER }, { body: ascii(300) }]) {
      const text = answerText(spec);
      const skim = createThreadSkim("t1", { ...WANTED });
      for (let at = 0; at < text.length; at += 97) skim.push(text.slice(at, at + 97));
      const end = skim.end();
      const whole = JSON.parse(text) as GmailThread;
      if (!isThreadPreview(end)) {
        expect(end).toEqual(whole);
        continue;
      }
      expect(startOf(end)).toBe(wholeBody(text).content.slice(0, WANTED.exactChars));
      const { data: _data, ...body } = whole.messages![0]!.payload!.body!;
      expect(end.thread).toEqual({ ...whole, messages: [{ ...whole.messages![0], payload: { ...whole.messages![0]!.payload, body } }] });
    }
  });
});

type Tree = Record<string, unknown>;
const header = (name: string, value: string) => ({ name, value });
const leaf = (partId: string, mimeType: string, text: string, headers: Array<{ name: string; value: string }> = []): Tree => {
  const bytes = bytesOf(text);
  return { partId, mimeType, filename: "", headers: [header("Content-Type", `${mimeType}; charset=UTF-8`), ...headers], body: { size: bytes.length, data: bytesToBase64Url(bytes) } };
};
const file = (partId: string, mimeType: string, filename: string, headers: Array<{ name: string; value: string }> = []): Tree => ({
  partId,
  mimeType,
  filename,
  headers: [header("Content-Type", mimeType), ...headers],
  body: { attachmentId: `att-${partId}`, size: 5000 },
});
const multi = (partId: string, mimeType: string, parts: Tree[]): Tree => ({ partId, mimeType, filename: "", headers: [header("Content-Type", `${mimeType}; boundary=b`)], body: { size: 0 }, parts });
const messageOf = (id: string, payload: Tree) => ({ id, threadId: "t1", labelIds: ["INBOX"], snippet: "s", payload, sizeEstimate: 9000, historyId: "7", internalDate: "1700000000000" });
const threadText = (...messages: Tree[]) => JSON.stringify({ id: "t1", historyId: "7", messages }, null, 2);
const known = (...ids: string[]): ThreadPreviewRequest => ({ ...WANTED, known: ids.map((id) => ({ id, sizeEstimate: 9000, internalDate: "1700000000000" })) });

const bigHtml = `<p>Hello <img src="cid:logo@x"></p>` + ascii(1500);
const shortText = "Hello, the text version.";

interface ShapeCase {
  text: string;
  request: ThreadPreviewRequest;
  /** Whether the first screen comes before the answer ends. */
  early: boolean;
  /** The message and part whose body shows only its start. */
  cut: [string, string];
  attachments?: string[];
  inlineImages?: string[];
  messages?: string[];
  /** Whether nothing after the first screen can change the part tree (the answer is left unread). */
  complete?: boolean;
}

describe("createThreadSkim: answers of every shape", () => {
  it.each<[string, ShapeCase]>([
    ["text and HTML alternatives, the HTML second", { text: threadText(messageOf("m1", multi("", "multipart/alternative", [leaf("0", "text/plain", shortText), leaf("1", "text/html", bigHtml)]))), request: REQUEST, early: true, cut: ["m1", "1"] }],
    [
      "mixed, an attachment after the alternatives",
      {
        text: threadText(messageOf("m1", multi("", "multipart/mixed", [multi("0", "multipart/alternative", [leaf("0.0", "text/plain", shortText), leaf("0.1", "text/html", bigHtml)]), file("1", "application/pdf", "minutes.pdf")]))),
        request: REQUEST,
        early: true,
        cut: ["m1", "0.1"],
        attachments: ["minutes.pdf"],
      },
    ],
    [
      "related, an inline image after the HTML",
      {
        text: threadText(messageOf("m1", multi("", "multipart/related", [leaf("0", "text/html", bigHtml), file("1", "image/png", "logo.png", [header("Content-ID", "<logo@x>")])]))),
        request: REQUEST,
        early: true,
        cut: ["m1", "0"],
        inlineImages: ["logo.png"],
      },
    ],
    [
      "HTML with letters beyond ASCII at its start",
      { text: threadText(messageOf("m1", multi("", "multipart/alternative", [leaf("0", "text/plain", shortText), leaf("1", "text/html", "<p>Grüße, Zoë ✓</p>" + ascii(1500))]))), request: REQUEST, early: true, cut: ["m1", "1"] },
    ],
    [
      "a large text alternative with the HTML after it",
      { text: threadText(messageOf("m1", multi("", "multipart/alternative", [leaf("0", "text/plain", ascii(1500)), leaf("1", "text/html", bigHtml)]))), request: REQUEST, early: true, cut: ["m1", "1"] },
    ],
    [
      "a thread of three, the middle one large",
      { text: threadText(messageOf("m1", leaf("", "text/plain", shortText)), messageOf("m2", leaf("", "text/html", bigHtml)), messageOf("m3", leaf("", "text/plain", "Thanks!"))), request: known("m1", "m2", "m3"), early: false, cut: ["m2", ""], messages: ["m1", "m2", "m3"] },
    ],
    [
      "a thread of three, the middle one large, the newest read on its own",
      {
        text: threadText(messageOf("m1", leaf("", "text/plain", shortText)), messageOf("m2", leaf("", "text/html", bigHtml)), messageOf("m3", leaf("", "text/plain", "Thanks!"))),
        request: { ...known("m1", "m2", "m3"), later: { ids: ["m3"], messages: Promise.resolve([]) } },
        early: true,
        cut: ["m2", ""],
        messages: ["m1", "m2", "m3"],
      },
    ],
    [
      "a thread of three, the newest large",
      { text: threadText(messageOf("m1", leaf("", "text/plain", shortText)), messageOf("m2", leaf("", "text/plain", "Thanks!")), messageOf("m3", leaf("", "text/html", bigHtml))), request: known("m1", "m2", "m3"), early: true, complete: true, cut: ["m3", ""], messages: ["m1", "m2", "m3"] },
    ],
    ["a thread the listing did not see (a search result)", { text: threadText(messageOf("m1", leaf("", "text/html", bigHtml))), request: { ...WANTED }, early: false, cut: ["m1", ""] }],
    [
      "a reply that came after the listing",
      { text: threadText(messageOf("m1", leaf("", "text/html", bigHtml)), messageOf("m2", leaf("", "text/plain", "Thanks!"))), request: REQUEST, early: true, complete: true, cut: ["m1", ""], messages: ["m1", "m2"] },
    ],
  ])("%s", (_, shape) => {
    const whole = JSON.parse(shape.text) as GmailThread;
    for (const size of [1, 97, 4096]) {
      const skim = createThreadSkim("t1", shape.request);
      let early: { preview: ThreadPreview; complete: boolean } | undefined;
      for (let at = 0; at < shape.text.length; at += size) {
        const given = skim.push(shape.text.slice(at, at + size));
        early ??= given;
      }
      expect(early !== undefined, `pieces of ${size}`).toBe(shape.early);
      const [messageId, partId] = shape.cut;
      const wholeMessage = whole.messages!.find((message) => message.id === messageId)!;
      const wholeContent = messageContent(wholeMessage.payload);
      const expected = wholeContent.body.content.slice(0, WANTED.exactChars);
      if (early) {
        expect(early.complete).toBe(shape.complete ?? false);
        expect(startOf(early.preview, messageId, partId)).toBe(expected);
        const shown = early.preview.thread.messages!.find((message) => message.id === messageId)!;
        expect(messageContent(shown.payload, early.preview.starts.get(messageId)).body).toEqual({ content: expected, isHtml: wholeContent.body.isHtml, partial: true });
      }
      const end = skim.end();
      expect(isThreadPreview(end)).toBe(true);
      const preview = end as ThreadPreview;
      expect(startOf(preview, messageId, partId)).toBe(expected);
      expect(preview.thread.messages!.map((message) => message.id)).toEqual(shape.messages ?? ["m1"]);
      const shown = preview.thread.messages!.find((message) => message.id === messageId)!;
      const content = messageContent(shown.payload, preview.starts.get(messageId));
      expect(content.body).toEqual({ content: expected, isHtml: wholeContent.body.isHtml, partial: true });
      expect(content.attachments.map((attachment) => attachment.fileName)).toEqual(shape.attachments ?? []);
      expect(content.inlineImages.map((image) => image.fileName)).toEqual(shape.inlineImages ?? []);
      // Every other message and part is as the whole answer gives it.
      for (const message of preview.thread.messages!) {
        if (message.id !== messageId) expect(message).toEqual(whole.messages!.find((other) => other.id === message.id));
      }
      expect(JSON.stringify(preview.thread).length).toBeLessThan(shape.text.length - 1500);
    }
  });

  it("gives the thread itself when no body is long enough to cut", () => {
    const text = threadText(messageOf("m1", multi("", "multipart/mixed", [leaf("0", "text/html", ascii(300)), file("1", "application/pdf", "minutes.pdf")])));
    const skim = createThreadSkim("t1", REQUEST);
    for (let at = 0; at < text.length; at += 97) expect(skim.push(text.slice(at, at + 97))).toBeUndefined();
    expect(skim.end()).toEqual(JSON.parse(text));
  });

  it("fails on an answer that ends early or is not JSON", () => {
    const text = threadText(messageOf("m1", leaf("", "text/html", bigHtml)));
    const cut = createThreadSkim("t1", REQUEST);
    cut.push(text.slice(0, text.length - 20));
    expect(() => cut.end()).toThrow();
    expect(() => createThreadSkim("t1", REQUEST).push('{"messages": [}')).toThrow();
  });
});
