import { describe, expect, it } from "vitest";
import { buildMimeBytes, buildMimeMessage, type OutgoingMessage } from "./outgoingMessage";
import { parseWithPython } from "../../testing/pythonEmail";
import { newMessageId } from "./messageId";

const fixedBoundary = () => {
  let n = 0;
  return { boundary: () => `=_b${n++}` };
};

// Python hands back the part's lines as sent (CRLF), with a final break it
// may add; the typed text had LF.
function unixLines(text: string | undefined): string {
  return (text ?? "").replace(/\r\n/g, "\n").replace(/\n$/, "");
}

function lines(text: string): string[] {
  return text.split("\r\n");
}

function expectWellFormed(text: string): void {
  expect(text.replace(/\r\n/g, "")).not.toMatch(/[\r\n]/);
  const [head] = text.split("\r\n\r\n");
  for (const line of lines(head)) expect(Buffer.byteLength(line)).toBeLessThanOrEqual(78);
  for (const line of lines(text)) expect(Buffer.byteLength(line)).toBeLessThanOrEqual(998);
  for (const word of head.match(/=\?[^?]+\?[BQ]\?[^?]*\?=/g) ?? []) expect(word.length).toBeLessThanOrEqual(75);
}

const longCyrillic = "Привет, это очень длинная тема письма, которая не помещается в одну строку заголовка";
const body = "Grüße aus Köln!\nA line with trailing space \n" + "x".repeat(300) + "\n\n— end";

describe("outgoing messages read back by Python's email package", () => {
  it.each<[string, OutgoingMessage]>([
    ["ASCII", { to: "bob@example.com", subject: "Lunch?", text: "See you at 1." }],
    ["Latin subject and body", { to: "Zoë <zoe@example.com>", subject: "Grüße", text: body }],
    ["a long Cyrillic subject", { to: "Иван Петров <ivan@example.ru>", subject: longCyrillic, text: "Текст письма.\nВторая строка." }],
    ["CJK text", { to: "山田 太郎 <taro@example.jp>", subject: "会議の議事録について", text: Array(40).fill("本日はありがとうございました。").join("\n") }],
    ["emoji and a =? in the subject", { to: "a@example.com", subject: "Party 🎉 =?tonight?= ✓", text: "🎉" }],
    [
      "a reply with long References",
      {
        to: '"Doe, Jane" <jane@example.com>, plain@example.com',
        cc: "Team: one@example.com, \"Two \\\"2\\\"\" <two@example.com>;",
        subject: "Re: " + "word ".repeat(60).trim(),
        text: "ok",
        inReplyTo: "<m40@example.com>",
        references: Array.from({ length: 40 }, (_, i) => `<m${i}@example.com>`).join(" "),
      },
    ],
    ["its own Message-ID", { to: "bob@example.com", subject: "Lunch?", text: "See you at 1.", messageId: newMessageId("me@example.org") }],
  ])("%s", (_, message) => {
    const text = buildMimeMessage(message);
    expectWellFormed(text);
    const parsed = parseWithPython(text);
    expect(parsed.defects).toEqual([]);
    expect(parsed.headers["MIME-Version"]).toBe("1.0");
    expect(parsed.headers.Subject).toBe(message.subject);
    if (message.references) expect(parsed.headers.References.split(/\s+/)).toEqual(message.references.split(" "));
    if (message.inReplyTo) expect(parsed.headers["In-Reply-To"]).toBe(message.inReplyTo);
    if (message.messageId) expect(parsed.headers["Message-ID"]).toMatch(/^<[0-9a-f]{32}@example\.org>$/);
    expect(parsed.parts).toHaveLength(1);
    expect(unixLines(parsed.parts[0].text)).toBe(message.text);
  });

  it("encodes display names and keeps every address as typed", () => {
    const to = 'Zoë Ängström <zoe@example.com>, "Smith, John (Sales)" <john+tag@example.com>, bare@example.org, <angle@example.net>';
    const parsed = parseWithPython(buildMimeMessage({ to, cc: "李 <li@example.cn>", subject: "x", text: "y" }));
    expect(parsed.defects).toEqual([]);
    expect(parsed.addresses.To).toEqual([
      { name: "Zoë Ängström", email: "zoe@example.com" },
      { name: "Smith, John (Sales)", email: "john+tag@example.com" },
      { name: "", email: "bare@example.org" },
      { name: "", email: "angle@example.net" },
    ]);
    expect(parsed.addresses.Cc).toEqual([{ name: "李", email: "li@example.cn" }]);
  });

  it("re-encodes a received name in another charset's encoded words as UTF-8", () => {
    const parsed = parseWithPython(buildMimeMessage({ to: "=?ISO-8859-1?Q?J=F6rg_M=FCller?= <joerg@example.de>", subject: "Re: x", text: "y" }));
    expect(parsed.addresses.To).toEqual([{ name: "Jörg Müller", email: "joerg@example.de" }]);
  });

  it("sends HTML as an alternative and attachments in a mixed part", () => {
    const data = new Uint8Array(Array.from({ length: 1000 }, (_, i) => (i * 7) % 256));
    const text = buildMimeMessage(
      {
        to: "a@example.com",
        subject: "Forwarded: Bericht",
        text: "Siehe Anhang.",
        html: "<p>Siehe <b>Anhang</b>.</p>",
        attachments: [
          { fileName: "Bericht März.pdf", mimeType: "application/pdf", data },
          { fileName: "notes.txt", mimeType: "text/plain", data: new TextEncoder().encode("hi\n") },
        ],
      },
      fixedBoundary(),
    );
    expectWellFormed(text);
    const parsed = parseWithPython(text);
    expect(parsed.defects).toEqual([]);
    expect(parsed.parts.map((part) => [part.type, part.filename])).toEqual([
      ["text/plain", null],
      ["text/html", null],
      ["application/pdf", "Bericht März.pdf"],
      ["text/plain", "notes.txt"],
    ]);
    expect(parsed.parts[2].hex).toBe(Buffer.from(data).toString("hex"));
    expect(unixLines(parsed.parts[1].text)).toBe("<p>Siehe <b>Anhang</b>.</p>");
  });

  it.each<[string, string, string]>([
    ["a long ASCII name", "Quarterly report for the board meeting, final version after review by finance and legal.pdf".repeat(2), "application/pdf"],
    ["a long CJK name", "第三四半期の取締役会向け報告書の最終版".repeat(4) + ".pdf", "application/pdf"],
    ["a long name of emoji and accents", "Résumé 🎉 ".repeat(12) + "final.odt", "application/vnd.oasis.opendocument.text"],
    ["a name with quotes and a line break", 'The "big"\r\nplan\\draft.txt', "text/plain"],
    ["a short name", "a.txt", "text/plain"],
  ])("keeps every header line of an attachment with %s within 78 octets and its name whole", (_, fileName, mimeType) => {
    const data = new TextEncoder().encode("bytes");
    const text = buildMimeMessage({ to: "a@example.com", subject: "s", text: "t", attachments: [{ fileName, mimeType, data }] }, fixedBoundary());
    for (const line of lines(text)) expect(Buffer.byteLength(line)).toBeLessThanOrEqual(78);
    const parsed = parseWithPython(text);
    expect(parsed.defects).toEqual([]);
    const expected = /[\r\n"\\]/.test(fileName) && !/[^\x20-\x7e\r\n]/.test(fileName) ? fileName.replace(/[\r\n"\\]/g, "_") : fileName;
    expect(parsed.parts[1]).toMatchObject({ type: mimeType, filename: expected, hex: Buffer.from(data).toString("hex") });
  });

  it("keeps the first line of an address field with a long encoded name within 78 octets", () => {
    const name = "José Ramón García-Hernández de la Fuente y Martínez";
    const text = buildMimeMessage({ to: `${name} <jose@example.es>`, bcc: `${name} <jr@example.es>`, subject: "s", text: "t" });
    expectWellFormed(text);
    const parsed = parseWithPython(text);
    // Python's phrase parser keeps the white space between adjacent encoded words, which RFC 2047 drops.
    const spaceless = (addresses: { name: string; email: string }[]) => addresses.map((a) => ({ ...a, name: a.name.replace(/\s+/g, "") }));
    expect(spaceless(parsed.addresses.To)).toEqual(spaceless([{ name, email: "jose@example.es" }]));
    expect(spaceless(parsed.addresses.Bcc)).toEqual(spaceless([{ name, email: "jr@example.es" }]));
  });

  it("never declares a text with a NUL as 7bit, and keeps the NUL", () => {
    const body = "before\u0000after\nnext line";
    const text = buildMimeMessage({ to: "a@example.com", subject: "s", text: body });
    expect(/Content-Transfer-Encoding: (\S+)/.exec(text)?.[1]).not.toBe("7bit");
    expect(text).not.toContain("\u0000");
    expect(unixLines(parseWithPython(text).parts[0].text)).toBe(body);
  });

  it("chooses a transfer encoding by content", () => {
    const encodingOf = (text: string) => /Content-Transfer-Encoding: (\S+)/.exec(buildMimeMessage({ to: "a@b", subject: "s", text }))?.[1];
    expect(encodingOf("short ascii\nlines")).toBe("7bit");
    expect(encodingOf("a".repeat(200))).toBe("quoted-printable");
    expect(encodingOf("Schöne Grüße aus Köln, bis nächste Woche!")).toBe("quoted-printable");
    expect(encodingOf("日本語の文章です。")).toBe("base64");
  });

  it("ends every line with CRLF and writes no bare LF", () => {
    const text = buildMimeMessage({ to: "a@b", subject: "s", text: "one\ntwo\r\nthree\rfour" });
    expect(text).toMatch(/\r\n\r\none\r\ntwo\r\nthree\r\nfour$/);
  });

  it("never lets a line break in a value start a field of its own", () => {
    const parsed = parseWithPython(buildMimeMessage({ to: "a@example.com", subject: "Re: hi\r\nBcc: spy@example.com", text: "b" }));
    expect(parsed.headers.Bcc).toBeUndefined();
    expect(parsed.headers.Subject).toBe("Re: hi Bcc: spy@example.com");
  });
});

describe("the message as bytes", () => {
  const file = (fileName: string, size: number) => ({ fileName, mimeType: "application/octet-stream", data: Uint8Array.from({ length: size }, (_, i) => (i * 31) % 256) });
  it.each<[string, OutgoingMessage]>([
    ["text only", { to: "a@example.com", subject: "Grüße", text: "Zoë\nline" }],
    ["one file", { to: "a@example.com", subject: "s", text: "t", attachments: [file("a.bin", 1000)] }],
    ["two files and HTML", { to: "a@example.com", subject: "s", text: "t", html: "<p>t</p>", attachments: [file("a.bin", 57), file("Bericht März.pdf", 0)] }],
  ])("%s: the same as the text, in UTF-8", (_case, message) => {
    const text = buildMimeMessage(message, fixedBoundary());
    expect(new TextDecoder().decode(buildMimeBytes(message, fixedBoundary()))).toBe(text);
    // Twice, from the files' bodies encoded once.
    expect(new TextDecoder().decode(buildMimeBytes(message, fixedBoundary()))).toBe(text);
  });
});
