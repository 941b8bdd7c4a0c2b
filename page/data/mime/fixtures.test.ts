// Real-world message shapes (fixtures/*.eml), turned into the Gmail API's
// format=full resources, read the way the reader reads them.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { gmailResource } from "../../testing/gmailResource";
import { getSubject, parseSender } from "../messages";
import { decodeText } from "./charsets";
import { messageContent, shownAddresses } from "./messageStructure";

interface Expected {
  subject: string;
  sender: [name: string, email: string];
  /** The displayed body: exact for plain text, a fragment for HTML. */
  body: string;
  isHtml?: boolean;
  attachments?: string[];
  inlineImages?: number;
  /** File name and text of parts shown as text; the text may have to be fetched. */
  inlineTexts?: [string, string][];
  forwarded?: { subject: string; from: string; body: string };
  calendar?: string;
  /** What stands in for a body the reader cannot show. */
  notice?: RegExp;
}

const FIXTURES = join(__dirname, "fixtures");

const expected: Record<string, Expected> = {
  "latin1-qp.eml": {
    subject: "Réunion à Liège",
    sender: ["André Pirard", "pirard@example.be"],
    body: "Bonjour,\nla réunion de jeudi est déplacée à 14h.\nÀ bientôt, André\n",
  },
  "koi8r-html-meta-disagrees.eml": {
    subject: "Отчёт за ноябрь",
    sender: ["Иван Петров", "ivan@example.ru"],
    body: "<p>Привет! Отчёт во вложении.</p>",
    isHtml: true,
  },
  "shift-jis-iso2022jp-subject.eml": {
    subject: "会議の件",
    sender: ["山田太郎", "taro@example.jp"],
    body: "お世話になっております。\n明日の会議は十時からです。\n",
  },
  "gb2312-alternative.eml": {
    subject: "周末聚会",
    sender: ["李娜", "li.na@example.cn"],
    body: "<div>周末一起<b>吃饭</b>吧。</div>",
    isHtml: true,
  },
  "big5-plain.eml": { subject: "報價單", sender: ["陳大文", "chan@example.tw"], body: "您好，附上報價單。\n" },
  "euc-kr-html.eml": {
    subject: "회의 일정",
    sender: ["김민수", "minsu@example.kr"],
    body: "<p>안녕하세요, 회의는 금요일입니다.</p>",
    isHtml: true,
  },
  "iso-8859-2-polish.eml": {
    subject: "Zażółć gęślą jaźń",
    sender: ["Łukasz Żółć", "lukasz@example.pl"],
    body: "Dzień dobry, zażółć gęślą jaźń.\n",
  },
  "utf16-bom.eml": { subject: "UTF-16 body", sender: ["Unicode Sender", "u16@example.com"], body: "Ünïcödé in UTF-16 ✓\n" },
  "mislabelled-windows-1252.eml": {
    subject: "Menu",
    sender: ["Café Owner", "owner@example.fr"],
    body: "Today: café crème – naïve “specials” for 5€\n",
  },
  "unknown-charset.eml": { subject: "Old mailer", sender: ["Legacy", "legacy@example.com"], body: "Plain UTF-8 after all: Grüße\n" },
  "windows-1251-mixed-attachment.eml": {
    subject: "Счёт № 42",
    sender: ["Smith, John (Sales)", "john@example.com"],
    body: "<p>Счёт во <i>вложении</i>.</p>",
    isHtml: true,
    attachments: ["invoice-42.pdf", "фото.jpg"],
  },
  "related-cid-image.eml": {
    subject: "Our new logo",
    sender: ["Newsletter", "news@shop.example"],
    body: 'src="cid:logo@shop.example"',
    isHtml: true,
    attachments: [],
    inlineImages: 1,
  },
  "related-cid-octet-stream.eml": {
    subject: "Photo and terms",
    sender: ["Outlook Sender", "sender@example.com"],
    body: 'src="cid:image001.png@01DA0000.ABCDEF00"',
    isHtml: true,
    attachments: ["terms.pdf"],
    inlineImages: 1,
  },
  "forwarded-rfc822.eml": {
    subject: "Fwd: Trip plans",
    sender: ["Bob", "bob@example.com"],
    body: "See below, forwarding Ada's note.",
    forwarded: { subject: "Trip plans", from: "Ada Lovelace", body: "We leave at 8 from the café.\n" },
  },
  "calendar-invite.eml": {
    subject: "Invitation: Weekly sync",
    sender: ["Carol", "carol@example.com"],
    body: "You have been invited to Weekly sync.",
    attachments: ["invite.ics", "invite.ics"],
    calendar: "Weekly sync, planning",
  },
  "inline-text-part.eml": {
    subject: "Notes attached inline",
    sender: ["Jane Doe", "jane@example.com"],
    body: "My notes follow.",
    inlineTexts: [["notes.txt", "1. Café\n2. Crème\n"]],
    attachments: [],
  },
  "odd-address-group.eml": { subject: "Group sender", sender: ['O"Neil, Pat', "pat@example.com"], body: "Hello group." },
  "odd-address-empty.eml": { subject: "Undeliverable", sender: ["Mail Delivery System", ""], body: "Your message could not be delivered." },
  "odd-address-bare-angle.eml": {
    subject: "Ünïcode 🎉 mixed words plain",
    sender: ["noreply@example.net", "noreply@example.net"],
    body: "8bit UTF-8 body: naïve ✓",
  },
  "flowed-delsp-quoted.eml": {
    subject: "Re: Engine notes",
    sender: ["Ada Lovelace", "ada@example.org"],
    body:
      "I read your notes on the engine and think the mill can take the longer cards after all.\n\n" +
      "> Will the mill cope with cards of forty columns?\n>> Older question kept as written.\n\n" +
      "From the store room, with thanks.\n-- \nAda",
  },
  "flowed-fixed.eml": {
    subject: "Flowed without delsp",
    sender: ["Carol", "carol@example.com"],
    body: "Café au lait is on the menu again today.\nSecond line stays.",
  },
  "uuencoded-plain.eml": {
    subject: "The file you asked for",
    sender: ["Old Timer", "old@example.net"],
    body: "Here it is:\n\n\nRegards, and begin 644 in the text stays text.",
    attachments: ["hello.txt"],
  },
  "enriched-only.eml": {
    subject: "Enriched",
    sender: ["Dave", "dave@example.org"],
    body: "Now is the time for all good men (and <women>) to come to the aid of their\nbeloved country.\n  Indented   as written.\nDone.",
  },
  "pgp-signed.eml": {
    subject: "Signed note",
    sender: ["Erin", "erin@example.org"],
    body: "The release is tagged and signed.",
    attachments: ["signature.asc"],
  },
  "pgp-encrypted.eml": {
    subject: "Encrypted note",
    sender: ["Frank", "frank@example.org"],
    body: "",
    attachments: ["encrypted.asc"],
    notice: /^This message is encrypted with OpenPGP\./,
  },
  "smime-encrypted.eml": {
    subject: "S/MIME encrypted",
    sender: ["Grace", "grace@example.org"],
    body: "",
    attachments: ["smime.p7m"],
    notice: /^This message is encrypted with S\/MIME\./,
  },
  "bounce-report.eml": {
    subject: "Undelivered Mail Returned to Sender",
    sender: ["Mail Delivery Subsystem", "mailer-daemon@example.com"],
    body: "I'm sorry to have to inform you that your message could not be delivered.",
    attachments: [],
    inlineTexts: [
      ["delivery-status.txt", "Reporting-MTA: dns; mx.example.com\n\nFinal-Recipient: rfc822; nobody@example.org\nAction: failed\nStatus: 5.1.1"],
      ["rfc822-headers.txt", "From: bob@example.com\nSubject: Lunch?"],
    ],
  },
  "outlook-winmail-dat.eml": {
    subject: "Agenda",
    sender: ["Outlook User", "outlook@example.com"],
    body: "The agenda is attached.",
    attachments: ["winmail.dat"],
  },
  "outlook-winmail-attached-message.eml": {
    subject: "Agenda and the budget mail",
    sender: ["Outlook User", "outlook@example.com"],
    body: "The agenda is attached, with the budget mail.",
    attachments: ["winmail.dat"],
  },
  "nul-bytes.eml": { subject: "Scan done", sender: ["Scanner", "scan@example.com"], body: "Your scan is ready." },
};

describe("real-world message shapes", () => {
  it("has an expectation for every fixture", () => {
    expect(readdirSync(FIXTURES).filter((name) => name.endsWith(".eml")).sort()).toEqual(Object.keys(expected).sort());
  });

  it.each(Object.entries(expected))("%s", (file, want) => {
    const { message, attachments } = gmailResource(readFileSync(join(FIXTURES, file)));
    const content = messageContent(message.payload);
    expect(getSubject(message)).toBe(want.subject);
    const sender = parseSender(message);
    expect([sender.name, sender.email]).toEqual(want.sender);
    expect(content.body.isHtml).toBe(want.isHtml ?? false);
    const shown = content.body.content.replace(/\r\n/g, "\n");
    if (want.isHtml) expect(shown).toContain(want.body);
    else expect(shown.trimEnd()).toBe(want.body.trimEnd());
    expect(shown).not.toContain("\uFFFD");
    if (want.attachments) expect(content.attachments.map((a) => a.fileName)).toEqual(want.attachments);
    expect(content.inlineImages).toHaveLength(want.inlineImages ?? 0);
    if (want.inlineTexts) {
      const texts = content.inlineTexts.map((t) => {
        const text = t.text ?? decodeText(attachments.get(t.attachmentId!)!, t.charset);
        return [t.fileName, text.replace(/\r\n/g, "\n")];
      });
      expect(texts).toEqual(want.inlineTexts);
    }
    if (want.forwarded) {
      const [forwarded] = content.forwarded;
      expect([forwarded.subject, forwarded.fromName]).toEqual([want.forwarded.subject, want.forwarded.from]);
      expect(forwarded.content.body.content.replace(/\r\n/g, "\n")).toBe(want.forwarded.body);
    } else expect(content.forwarded).toHaveLength(0);
    if (want.calendar) expect(content.attachments[0].summary).toMatch(new RegExp(`^${want.calendar} · `));
    if (want.notice) expect(content.notice).toMatch(want.notice);
    else expect(content.notice).toBeUndefined();
  });
});

describe("shownAddresses", () => {
  it.each([
    ['"Doe, Jane" <jane@example.com>, bob@example.com (Bob), <c@example.com>', "Doe, Jane, Bob, c@example.com"],
    ["Team: a@example.com, =?UTF-8?Q?Zo=C3=AB?= <zoe@example.com>;, last@example.com", "a@example.com, Zoë, last@example.com"],
    ["undisclosed-recipients:;", ""],
  ])("%s reads %j", (value, shown) => {
    expect(shownAddresses(value)).toBe(shown);
  });
});
