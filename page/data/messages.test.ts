import { describe, expect, it } from "vitest";
import type { GmailMessage, GmailMessagePart } from "./gmail";
import {
  composeMessageText,
  composeReplyText,
  decodeBase64Url,
  decodeHtmlEntities,
  encodeBase64Url,
  findPart,
  getHeader,
  getMessageBody,
  getMessageDate,
  getSubject,
  getUnsubscribeUrl,
  parseSender,
} from "./messages";

function withHeaders(...headers: [string, string][]): GmailMessage {
  return { id: "m1", payload: { headers: headers.map(([name, value]) => ({ name, value })) } };
}

function b64(text: string): string {
  return Buffer.from(text, "utf8").toString("base64url");
}

function leaf(mimeType: string, text?: string): GmailMessagePart {
  return { mimeType, body: text === undefined ? { size: 0 } : { data: b64(text) } };
}

function multipart(mimeType: string, ...parts: GmailMessagePart[]): GmailMessagePart {
  return { mimeType, body: { size: 0 }, parts };
}

describe("getHeader", () => {
  const message = withHeaders(["Subject", "First"], ["subject", "Second"], ["X-Empty", ""]);
  it.each([
    ["subject", "First"],
    ["SUBJECT", "First"],
    ["X-Empty", ""],
    ["Missing", ""],
  ])("%s gives %j", (name, value) => {
    expect(getHeader(message, name)).toBe(value);
  });

  it("searches only the top part and copes with no headers at all", () => {
    const nested: GmailMessage = {
      id: "m",
      payload: { mimeType: "multipart/mixed", parts: [{ headers: [{ name: "Subject", value: "inner" }] }] },
    };
    expect(getHeader(nested, "Subject")).toBe("");
    expect(getHeader({ id: "m" }, "Subject")).toBe("");
  });
});

describe("parseSender", () => {
  it.each([
    ['"Ada Lovelace" <ada@example.com>', "Ada Lovelace", "ada@example.com"],
    ["Ada Lovelace <ada@example.com>", "Ada Lovelace", "ada@example.com"],
    ['Ada "The Countess" Lovelace<ada@example.com>', "Ada The Countess Lovelace", "ada@example.com"],
    ['"O\\"Brien, Pat" <pat@example.com>', 'O"Brien, Pat', "pat@example.com"],
    ["ada@example.com", "ada@example.com", "ada@example.com"],
    ["<ada@example.com>", "ada@example.com", "ada@example.com"],
    ["Ada <ada@example.com> (work)", "Ada", "ada@example.com"],
    ["ada@example.com (Ada Lovelace)", "Ada Lovelace", "ada@example.com"],
    ["Mailer Daemon <>", "Mailer Daemon", ""],
    ["Analysts: ada@example.com, bob@example.com;", "ada@example.com", "ada@example.com"],
    ["=?ISO-8859-1?Q?Andr=E9?= Pirard <pirard@example.be>", "André Pirard", "pirard@example.be"],
    ['"=?UTF-8?B?5bGx55Sw?=" <yamada@example.jp>', "山田", "yamada@example.jp"],
    ["=?UTF-8?Q?Doe=2C_Jane?= <jane@example.com>", "Doe, Jane", "jane@example.com"],
    ["", "", ""],
    // A display name alone, as some bulk senders write it.
    ['"Amazon"', "Amazon", ""],
    ['"=?UTF-8?Q?Caf=C3=A9_Bar?="', "Café Bar", ""],
    ["Amazon", "Amazon", "Amazon"],
    ['"john..doe"@example.com', '"john..doe"@example.com', '"john..doe"@example.com'],
  ])("%j gives name %j and address %j", (from, name, email) => {
    expect(parseSender(withHeaders(["From", from]))).toEqual({ name, email });
  });

  it("gives two empty texts without a From header", () => {
    expect(parseSender({ id: "m" })).toEqual({ name: "", email: "" });
  });
});

describe("getSubject", () => {
  it.each([
    [[["Subject", "Hello"]] as [string, string][], "Hello"],
    [[["Subject", ""]] as [string, string][], "(no subject)"],
    [[] as [string, string][], "(no subject)"],
    [[["Subject", "   "]] as [string, string][], "   "],
  ])("%j gives %j", (headers, subject) => {
    expect(getSubject(withHeaders(...headers))).toBe(subject);
  });
});

describe("getMessageDate", () => {
  it("reads internalDate as milliseconds since the epoch", () => {
    expect(getMessageDate({ id: "m", internalDate: "1700000000123" }).getTime()).toBe(1700000000123);
  });
});

describe("base64url", () => {
  it.each(["", "a", "ab", "abc", "plain ASCII text", "Grüße aus Köln — ünïcødé ✓ 🚀", "line\r\nbreaks\n"])(
    "round trip of %j matches the standard encoder and has no padding",
    (text) => {
      const encoded = encodeBase64Url(text);
      expect(encoded).toBe(Buffer.from(text, "utf8").toString("base64url"));
      expect(encoded).not.toMatch(/[=+/]/);
      expect(decodeBase64Url(encoded)).toBe(text);
    },
  );

  it("encodes the UTF-8 bytes of non-ASCII letters", () => {
    expect(encodeBase64Url("é")).toBe("w6k");
    expect(encodeBase64Url("??>")).toBe("Pz8-");
    expect(encodeBase64Url("???")).toBe("Pz8_");
  });

  it.each([
    ["unpadded", "SGVsbG8", "Hello"],
    ["padded", "SGVsbG8=", "Hello"],
    ["with white space", "SGVs\r\nbG8 ", "Hello"],
    ["url alphabet", "Pz8-Pz8_", "??>???"],
  ])("decodes %s input", (_, data, text) => {
    expect(decodeBase64Url(data)).toBe(text);
  });

  it("turns bytes that are not UTF-8 into U+FFFD", () => {
    // 0xff, "A", 0xc3 (a lead byte cut short)
    expect(decodeBase64Url(Buffer.from([0xff, 0x41, 0xc3]).toString("base64url"))).toBe("\uFFFDA\uFFFD");
  });

  it.each(["ab$d", "a", "ab=cd"])("rejects %j, which is not base64", (data) => {
    expect(() => decodeBase64Url(data)).toThrow();
  });
});

describe("findPart", () => {
  it("searches depth first, pre-order, and skips parts without data", () => {
    const deep = leaf("text/plain", "deep");
    const later = leaf("text/plain", "later");
    const parts = [leaf("text/plain"), multipart("multipart/alternative", multipart("x/y", deep)), later];
    expect(findPart(parts, "text/plain")).toBe(deep);
  });

  it.each([
    ["absent list", undefined, "text/plain"],
    ["case differs", [leaf("Text/Plain", "x")], "text/plain"],
    ["no data anywhere", [multipart("multipart/mixed", leaf("text/plain"))], "text/plain"],
  ])("gives nothing for %s", (_, parts, type) => {
    expect(findPart(parts, type)).toBeUndefined();
  });
});

describe("getMessageBody", () => {
  const cases: [string, GmailMessagePart | undefined, string, boolean][] = [
    [
      "HTML beats a plain part that comes first",
      multipart("multipart/alternative", leaf("text/plain", "plain"), leaf("text/html", "<p>html</p>")),
      "<p>html</p>",
      true,
    ],
    [
      "HTML two levels down (alternative in related in mixed)",
      multipart(
        "multipart/mixed",
        leaf("text/plain", "top plain"),
        multipart("multipart/related", multipart("multipart/alternative", leaf("text/html", "<b>deep</b>"))),
      ),
      "<b>deep</b>",
      true,
    ],
    [
      "plain text when there is no HTML",
      multipart("multipart/mixed", leaf("text/plain", "just text"), leaf("application/pdf")),
      "just text",
      false,
    ],
    ["an HTML payload body", leaf("text/html", "<i>only</i>"), "<i>only</i>", true],
    ["a plain payload body", leaf("text/plain", "only"), "only", false],
    ["another text payload type as plain text", leaf("text/csv", "a,b"), "a,b", false],
    ["a calendar payload as no text (it is listed as an invitation)", leaf("text/calendar", "BEGIN:VCALENDAR"), "", false],
    ["no data anywhere", multipart("multipart/mixed", leaf("text/plain")), "", false],
    ["no payload", undefined, "", false],
  ];
  it.each(cases)("%s", (_, payload, content, isHtml) => {
    expect(getMessageBody({ id: "m", payload })).toEqual({ content, isHtml });
  });
});

describe("getUnsubscribeUrl", () => {
  it.each([
    ["<mailto:leave@example.com>, <https://example.com/u?id=1>", "https://example.com/u?id=1"],
    ["<http://example.com/u>, <https://example.com/v>", "https://example.com/v"],
    ["<mailto:leave@example.com>, <http://example.com/u>", "mailto:leave@example.com"],
    ["<http://example.com/u>", undefined],
    ["<mailto:x@example.com?body=http://e>, <https://example.com/v>", "https://example.com/v"],
    ["<javascript:alert('https')>, <mailto:leave@example.com>", "mailto:leave@example.com"],
    ["<httpsx://example.com/>", undefined],
    ["< HTTPS://example.com/u >", "HTTPS://example.com/u"],
    ["<mailto:leave@example.com?subject=unsubscribe>", "mailto:leave@example.com?subject=unsubscribe"],
    ["https://example.com/no-brackets", undefined],
    ["<ftp://example.com/x>", undefined],
    ["", undefined],
  ])("%j gives %j", (value, url) => {
    expect(getUnsubscribeUrl(withHeaders(["List-Unsubscribe", value]))).toBe(url);
  });
});

describe("outgoing message texts", () => {
  it("writes a new message as MIME, the subject in encoded words and the body in CRLF lines", () => {
    expect(composeMessageText("Bob <bob@example.com>", "Grüße", "line one\nline two")).toBe(
      "To: Bob <bob@example.com>\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\nMIME-Version: 1.0\r\n" +
        'Content-Type: text/plain; charset="UTF-8"\r\nContent-Transfer-Encoding: 7bit\r\n\r\nline one\r\nline two',
    );
  });

  it("keeps empty In-Reply-To and References lines in a reply", () => {
    expect(composeReplyText({ to: "a@example.com", subject: "Re: hi", inReplyTo: "", references: "" }, "thanks")).toBe(
      "To: a@example.com\r\nSubject: Re: hi\r\nIn-Reply-To: \r\nReferences: \r\nMIME-Version: 1.0\r\n" +
        'Content-Type: text/plain; charset="UTF-8"\r\nContent-Transfer-Encoding: 7bit\r\n\r\nthanks',
    );
  });

  it("writes a reply's threading headers in order", () => {
    expect(composeReplyText({ to: "a@example.com", subject: "Re: hi", inReplyTo: "<m2@x>", references: "<m1@x> <m2@x>" }, "ok")).toContain(
      "To: a@example.com\r\nSubject: Re: hi\r\nIn-Reply-To: <m2@x>\r\nReferences: <m1@x> <m2@x>\r\nMIME-Version: 1.0\r\n",
    );
  });

  it("never lets a line break in a header value start a field of its own", () => {
    const text = composeReplyText(
      { to: "a@example.com", subject: "Re: hi\r\nBcc: spy@example.com", inReplyTo: "<m@x>\n", references: "" },
      "body\r\nkept",
    );
    expect(text.split("\r\n").slice(0, 5)).toEqual([
      "To: a@example.com",
      "Subject: Re: hi Bcc: spy@example.com",
      "In-Reply-To: <m@x>",
      "References: ",
      "MIME-Version: 1.0",
    ]);
    expect(text.endsWith("\r\n\r\nbody\r\nkept")).toBe(true);
  });
});

describe("decodeHtmlEntities", () => {
  it.each([
    ["Great, I&#39;ll forward the link.", "Great, I'll forward the link."],
    ["album &quot;Weekend&quot; &amp; more &lt;3 &gt;", 'album "Weekend" & more <3 >'],
    ["&#x1F680; &#128640;", "🚀 🚀"],
    ["&unknown; & alone &#0;", "&unknown; & alone \uFFFD"],
    ["no references", "no references"],
  ])("%j gives %j", (text, plain) => {
    expect(decodeHtmlEntities(text)).toBe(plain);
  });
});
