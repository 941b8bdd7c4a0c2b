// Large HTML mail in the shapes real newsletters and threads take, as RFC 5322
// texts for the mailbox: a lone HTML body; text and HTML alternatives, the
// HTML second; those inside multipart/mixed with a PDF after them; an HTML
// body in multipart/related with the inline image it shows; HTML with letters
// beyond ASCII from its first line; and a thread of three whose middle
// message is the large one. Used by the benchmarks and the stand-in's tests.

export type LargeMailShape = "single" | "alternative" | "mixed" | "related" | "utf8";

export const LARGE_MAIL_SHAPES: readonly LargeMailShape[] = ["single", "alternative", "mixed", "related", "utf8"];

interface Letters {
  title: string;
  notes: string;
}

const ASCII: Letters = { title: "Harbour digest", notes: "the committee's notes on moorings, fees and the works on the north quay" };
const BEYOND_ASCII: Letters = { title: "Hafenbericht — Grüße aus Kiel", notes: "die Notizen des Ausschusses zu Liegeplätzen, Gebühren und den Arbeiten am Nordkai ✓" };

/** A table-heavy newsletter of about `bytes` bytes of UTF-8; `image` names a cid: image at its top. */
export function largeHtml(bytes: number, options: { beyondAscii?: boolean; image?: string } = {}): string {
  const letters = options.beyondAscii ? BEYOND_ASCII : ASCII;
  const paragraph = (i: number) =>
    `<p style="margin:0 0 12px">Section ${i}. Harbour figures for the month, with ${letters.notes}. ` +
    `<a href="https://harbour.example/notes/${i}">Read more</a></p>\r\n` +
    `<table style="border-collapse:collapse"><tr><td style="padding:4px">Moorings</td><td style="padding:4px">${i * 7}</td>` +
    `<td style="padding:4px">Fees</td><td style="padding:4px">${i * 13} EUR</td></tr></table>\r\n`;
  const parts: string[] = [];
  let size = 0;
  for (let i = 1; size < bytes; i++) {
    const piece = paragraph(i);
    parts.push(piece);
    size += Buffer.byteLength(piece, "utf8");
  }
  const image = options.image ? `<img src="cid:${options.image}" alt="Harbour" width="600" height="120">\r\n` : "";
  return `<!doctype html><html><body style="font-family:sans-serif">\r\n${image}<h1>${letters.title}</h1>\r\n${parts.join("")}</body></html>\r\n`;
}

function headers(subject: string, date: number, messageId: string, extra = ""): string {
  return (
    `From: Harbour Committee <committee@harbour.example>\r\n` +
    `To: Bench User <bench@example.com>\r\n` +
    `Subject: ${subject}\r\n` +
    `Date: ${new Date(date).toUTCString().replace("GMT", "+0000")}\r\n` +
    `Message-ID: <${messageId}>\r\n` +
    extra +
    `MIME-Version: 1.0\r\n`
  );
}

const htmlPart = (html: string, extra = "") => `Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n${extra}\r\n${html}`;
const textPart = (text: string) => `Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n${text}\r\n`;

function multipart(type: string, boundary: string, parts: string[]): string {
  return `Content-Type: multipart/${type}; boundary="${boundary}"\r\n\r\n${parts.map((part) => `--${boundary}\r\n${part}\r\n`).join("")}--${boundary}--\r\n`;
}

function base64Lines(bytes: Buffer): string {
  return (bytes.toString("base64").match(/.{1,76}/g) ?? []).join("\r\n");
}

/** A small file of the given size, as base64 lines. */
function filePart(type: string, name: string, size: number, extra = ""): string {
  const bytes = Buffer.alloc(size, 0x2a);
  return `Content-Type: ${type}; name="${name}"\r\nContent-Transfer-Encoding: base64\r\n${extra}\r\n${base64Lines(bytes)}\r\n`;
}

const TEXT_VERSION = "Harbour digest\r\n\r\nThe text version of this month's figures: see the HTML version for the tables.\r\n";

/** One large mail of about `bytes` bytes of HTML in the given shape. */
export function largeMail(shape: LargeMailShape, bytes: number, date: number): string {
  const id = `large-${shape}-${date}@harbour.example`;
  const subject = shape === "single" ? "The large harbour digest" : `The large harbour digest (${shape})`;
  const top = headers(subject, date, id);
  switch (shape) {
    case "single":
      return top + htmlPart(largeHtml(bytes));
    case "utf8":
      return top + multipart("alternative", "alt-b", [textPart("Grüße — " + TEXT_VERSION), htmlPart(largeHtml(bytes, { beyondAscii: true }))]);
    case "alternative":
      return top + multipart("alternative", "alt-b", [textPart(TEXT_VERSION), htmlPart(largeHtml(bytes))]);
    case "mixed":
      return (
        top +
        multipart("mixed", "mix-b", [
          multipart("alternative", "alt-b", [textPart(TEXT_VERSION), htmlPart(largeHtml(bytes))]),
          filePart("application/pdf", "harbour-minutes.pdf", 40_000, `Content-Disposition: attachment; filename="harbour-minutes.pdf"\r\n`),
        ])
      );
    case "related":
      return (
        top +
        multipart("alternative", "alt-b", [
          textPart(TEXT_VERSION),
          multipart("related", "rel-b", [
            htmlPart(largeHtml(bytes, { image: "banner@harbour.example" })),
            filePart("image/png", "banner.png", 6_000, `Content-ID: <banner@harbour.example>\r\nContent-Disposition: inline; filename="banner.png"\r\n`),
          ]),
        ])
      );
  }
}

/** A thread of three, oldest first: a short question, the large digest as the answer, and a short thanks. */
export function largeThread(bytes: number, date: number): string[] {
  const ids = [0, 1, 2].map((i) => `large-thread-${i}-${date}@harbour.example`);
  const reply = (i: number) => `In-Reply-To: <${ids[i - 1]}>\r\nReferences: ${ids.slice(0, i).map((one) => `<${one}>`).join(" ")}\r\n`;
  return [
    headers("Harbour figures?", date - 120_000, ids[0]) + textPart("Could you send this month's figures?"),
    headers("Re: Harbour figures?", date - 60_000, ids[1], reply(1)) + htmlPart(largeHtml(bytes)),
    headers("Re: Harbour figures?", date, ids[2], reply(2)) + textPart("Thanks, that is all of them."),
  ];
}
