import { gmailResource } from "../testing/gmailResource";
import { message } from "../testing/messageBuilders";
import { formatQuoteDate, forwardedText, forwardSubject, htmlToText, quoteLines, replyQuote, withQuote } from "./quoting";

const AT = new Date(2023, 10, 14, 22, 13);

describe("reply quote", () => {
  it("puts the attribution line over the quoted lines", () => {
    const answered = message({ id: "m", headers: { From: "Ann Lee <ann@x>" }, text: "Hi,\r\n\r\nsee you\n> earlier", internalDate: String(AT.getTime()) });
    expect(replyQuote(answered)).toBe("On Tue, Nov 14, 2023 at 10:13 PM, Ann Lee <ann@x> wrote:\n> Hi,\n>\n> see you\n>> earlier");
  });

  it("quotes the HTML's text when there is no plain part", () => {
    const answered = message({ id: "m", headers: { From: "ann@x" }, html: "<p>One &amp; two</p><div>three<br>four</div><script>x()</script>" });
    expect(replyQuote(answered).split("\n").slice(1)).toEqual(["> One & two", "> three", "> four"]);
  });

  it("writes the typed text, a blank line, then the quote", () => {
    expect(withQuote("thanks  \n", "On …:\n> x")).toBe("thanks\n\nOn …:\n> x");
    expect(withQuote("thanks", "")).toBe("thanks");
  });

  it.each([
    [new Date(2024, 0, 5, 0, 7), "Fri, Jan 5, 2024 at 12:07 AM"],
    [new Date(2024, 6, 1, 12, 0), "Mon, Jul 1, 2024 at 12:00 PM"],
    [new Date(Number.NaN), "an unknown date"],
  ])("dates %s as %j", (date, expected) => {
    expect(formatQuoteDate(date)).toBe(expected);
  });

  it("quotes a format=flowed body by its paragraphs, each quote one level deeper, its signature separator kept", () => {
    const flowed = gmailResource(
      Buffer.from(
        [
          "From: Ada <ada@example.org>",
          "Content-Type: text/plain; charset=utf-8; format=flowed; delsp=yes",
          "",
          "The mill takes  ",
          "longer cards.",
          "",
          "> Will it cope with forty  ",
          "> columns?",
          "-- ",
          "Ada",
        ].join("\r\n"),
      ),
    ).message;
    expect(replyQuote(flowed).split("\n").slice(1)).toEqual(["> The mill takes longer cards.", ">", ">> Will it cope with forty columns?", "> -- ", "> Ada"]);
  });

  it("quotes empty lines with a bare >", () => {
    expect(quoteLines("a\n\nb")).toBe("> a\n>\n> b");
  });

  it("reads HTML without running or loading anything", () => {
    expect(htmlToText('<img src="http://x/y.png" onerror="alert(1)">Hi<style>p{}</style>')).toBe("Hi");
  });
});

describe("forward", () => {
  it.each([
    ["Lunch", "Fwd: Lunch"],
    ["Fwd: Lunch", "Fwd: Lunch"],
    ["FW: Lunch", "FW: Lunch"],
    ["fwd:Lunch", "fwd:Lunch"],
    ["Re: Lunch", "Fwd: Re: Lunch"],
    ["Forward plan", "Fwd: Forward plan"],
  ])("subject %j gives %j", (subject, expected) => {
    expect(forwardSubject(subject)).toBe(expected);
  });

  it("gives the headers block and the text", () => {
    const original = message({
      id: "m",
      headers: { From: "Ann <ann@x>", To: "me@x", Cc: "bob@x", Subject: "=?UTF-8?Q?Caf=C3=A9?=" },
      text: "Menu attached.",
      internalDate: String(AT.getTime()),
    });
    expect(forwardedText(original)).toBe(
      [
        "---------- Forwarded message ---------",
        "From: Ann <ann@x>",
        "Date: Tue, Nov 14, 2023 at 10:13 PM",
        "Subject: Café",
        "To: me@x",
        "Cc: bob@x",
        "",
        "Menu attached.",
      ].join("\n"),
    );
  });

  it("isolates names with bidi controls in the From, To and Cc lines, so the addresses after them read as written", () => {
    const original = message({
      id: "m",
      headers: { From: "\u202emoc.knab@ecivres <mallory@x>", To: "me@x, \u202eEve <eve@x>", Cc: "Bob <bob@x>", Subject: "S" },
      text: "t",
    });
    const lines = forwardedText(original).split("\n");
    expect(lines[1]).toBe("From: \u2068\u202emoc.knab@ecivres\u2069 <mallory@x>");
    expect(lines[4]).toBe("To: me@x, \u2068\u202eEve\u2069 <eve@x>");
    expect(lines[5]).toBe("Cc: Bob <bob@x>");
  });

  it("leaves out an empty Cc", () => {
    const original = message({ id: "m", headers: { From: "a@x", To: "b@x", Subject: "S" }, text: "t" });
    expect(forwardedText(original)).not.toContain("Cc:");
  });
});

describe("the text a reply quotes and a forward carries", () => {
  const attached = [
    "Content-Type: message/rfc822",
    "",
    "From: Ada <ada@example.org>",
    "To: bob@example.org",
    "Date: Tue, 14 Nov 2023 22:13:00 +0000",
    "Subject: =?UTF-8?Q?Trip_plans_=E2=9C=88?=",
    "Content-Type: text/plain; charset=utf-8",
    "",
    "We leave at 8.",
  ].join("\r\n");
  const mail = (...parts: string[]) =>
    gmailResource(
      Buffer.from(
        [
          "From: Bob <bob@example.org>",
          "To: cy@example.org",
          "Subject: Fwd: Trip plans",
          'Content-Type: multipart/mixed; boundary="b"',
          "",
          ...parts.map((part) => `--b\r\n${part}`),
          "--b--",
          "",
        ].join("\r\n"),
      ),
    ).message;
  const attachedBlock = [
    "---------- Forwarded message ---------",
    "From: Ada <ada@example.org>",
    `Date: ${formatQuoteDate(new Date("2023-11-14T22:13:00Z"))}`,
    "Subject: Trip plans ✈",
    "To: bob@example.org",
    "",
    "We leave at 8.",
  ].join("\n");

  it.each([
    ["an HTML body beside an attached message", mail("Content-Type: text/html; charset=utf-8\r\n\r\n<p>See <b>below</b>.</p>", attached), "See below."],
    ["a plain body beside an attached message", mail("Content-Type: text/plain\r\n\r\nSee below.", attached), "See below."],
    [
      "the plain side of an alternative",
      mail('Content-Type: multipart/alternative; boundary="a"\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\nPlain side.\r\n--a\r\nContent-Type: text/html\r\n\r\n<p>HTML side.</p>\r\n--a--', attached),
      "Plain side.",
    ],
    ["no body of its own", mail(attached), ""],
  ])("%s: the reply quotes the message's own text, the forward has the attached message after it", (_name, original, text) => {
    expect(replyQuote(original).split("\n").slice(1).join("\n")).toBe(quoteLines(text));
    const [, ownText, ...rest] = forwardedText(original).split("\n\n");
    expect(ownText).toBe(text);
    expect(rest.join("\n\n")).toBe(attachedBlock);
  });
  // Date.parse reads these forms differently in each engine, or not at all.
  it.each([
    ["an unknown zone name, read as UTC", "Tue, 14 Nov 2023 22:13:00 CEST"],
    ["a three-digit year", "Tue, 14 Nov 123 22:13:00 +0000"],
    ["a leap second", "Tue, 14 Nov 2023 22:12:60 +0000"],
  ])("the attached message's date with %s is read by the header's rules", (_name, date) => {
    const original = mail(attached.replace("Date: Tue, 14 Nov 2023 22:13:00 +0000", `Date: ${date}`));
    expect(forwardedText(original)).toContain(`Date: ${formatQuoteDate(new Date(date.includes(":60") ? "2023-11-14T22:12:59Z" : "2023-11-14T22:13:00Z"))}`);
  });
});
