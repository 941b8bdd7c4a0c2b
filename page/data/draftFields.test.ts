import { describe, expect, it } from "vitest";
import { draftFields } from "./draftFields";
import { buildMimeMessage, type OutgoingMessage } from "./mime/outgoingMessage";
import { gmailResource } from "../testing/gmailResource";
import type { ForwardAttachment } from "./forward";
import { parseWithPython } from "../testing/pythonEmail";

// A draft as the form saves it, read back as the service hands it out.
function saved(message: OutgoingMessage) {
  return gmailResource(Buffer.from(buildMimeMessage(message), "utf8"), "d1");
}

describe("a draft reopened in the compose form", () => {
  it.each<[string, OutgoingMessage]>([
    ["a plain one", { to: "ann@example.com", subject: "Plan", text: "Sketch" }],
    [
      "non-ASCII names and subject",
      {
        to: 'Zoë Ängström <zoe@example.com>, "Doe, Jane" <jane@example.com>',
        cc: "李 <li@example.cn>",
        bcc: "Jörg <j@example.de>",
        subject: "Café ☕ — Grüße aus Köln, und ein sehr langer Betreff, der gefaltet wird",
        text: "Grüße\nzweite Zeile",
      },
    ],
    ["a subject that reads like an encoded word", { to: "a@example.com", subject: "about =?UTF-8?Q?x?= words", text: "t" }],
  ])("with %s is sent again as it was written", (_, written) => {
    const fields = draftFields(saved(written).message);
    const again = parseWithPython(
      buildMimeMessage({ to: fields.to, cc: fields.cc ?? "", bcc: fields.bcc ?? "", subject: fields.subject, text: fields.body }),
    );
    const first = parseWithPython(buildMimeMessage(written));
    expect(again.headers.Subject).toBe(written.subject);
    expect(again.addresses).toEqual(first.addresses);
    expect(fields.body.replace(/\r\n/g, "\n")).toBe(written.text);
  });

  it("lists the draft's files by reference to its message", () => {
    const data = new TextEncoder().encode("%PDF");
    const { message } = saved({
      to: "a@example.com",
      subject: "Fwd: Plan",
      text: "see attached",
      attachments: [{ fileName: "Plan März.pdf", mimeType: "application/pdf", data }],
    });
    const file = draftFields(message).attachments?.[0] as ForwardAttachment | undefined;
    expect(file).toMatchObject({ messageId: "d1", fileName: "Plan März.pdf", mimeType: "application/pdf", size: 4 });
    expect(file?.attachmentId ?? file?.data).toBeTruthy();
  });
});
