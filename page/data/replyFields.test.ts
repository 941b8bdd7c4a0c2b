import { message } from "../testing/messageBuilders";
import { deriveReply, replySubject } from "./replyFields";

describe("deriveReply", () => {
  it.each([
    [
      "From alone",
      { From: '"Ann Lee" <ann@example.com>', Subject: "Lunch", "Message-ID": "<m1@x>" },
      { to: '"Ann Lee" <ann@example.com>', subject: "Re: Lunch", inReplyTo: "<m1@x>", references: "<m1@x>" },
    ],
    [
      "Reply-To wins over From",
      { From: "Ann <ann@example.com>", "Reply-To": "list@example.com", Subject: "Hi", "Message-ID": "<m2@x>" },
      { to: "list@example.com", subject: "Re: Hi", inReplyTo: "<m2@x>", references: "<m2@x>" },
    ],
    [
      "an empty Reply-To falls back to From",
      { From: "ann@example.com", "reply-to": "", Subject: "Hi" },
      { to: "ann@example.com", subject: "Re: Hi", inReplyTo: "", references: "" },
    ],
    [
      "the user's own message goes to its To, not back to the user",
      { From: "Me <ME@example.com>", To: "bob@example.com", Subject: "Plan" },
      { to: "bob@example.com", subject: "Re: Plan", inReplyTo: "", references: "" },
    ],
    [
      "the user's own message to undisclosed recipients goes back to the user, not to an empty To",
      { From: "Me <me@example.com>", To: "undisclosed-recipients:;", Bcc: "bob@example.com", Subject: "Plan" },
      { to: "Me <me@example.com>", subject: "Re: Plan", inReplyTo: "", references: "" },
    ],
    [
      '"Re:" stays unchanged',
      { From: "a@x", Subject: "Re: Lunch" },
      { to: "a@x", subject: "Re: Lunch", inReplyTo: "", references: "" },
    ],
    [
      '"RE:" gets "Re: " in front',
      { From: "a@x", Subject: "RE: Lunch" },
      { to: "a@x", subject: "Re: RE: Lunch", inReplyTo: "", references: "" },
    ],
    [
      "no subject",
      { From: "a@x" },
      { to: "a@x", subject: "Re: (no subject)", inReplyTo: "", references: "" },
    ],
    [
      "missing Message-ID gives empty In-Reply-To and References",
      { From: "a@x", Subject: "S" },
      { to: "a@x", subject: "Re: S", inReplyTo: "", references: "" },
    ],
    [
      "References then one space then the Message-ID",
      { From: "a@x", Subject: "S", References: "<r1@x> <r2@x>", "Message-Id": "<m3@x>" },
      { to: "a@x", subject: "Re: S", inReplyTo: "<m3@x>", references: "<r1@x> <r2@x> <m3@x>" },
    ],
  ])("%s", (_name, headers, expected) => {
    expect(deriveReply(message({ id: "m", headers }), ["me@example.com"])).toEqual(expected);
  });
});

describe("replySubject", () => {
  it.each([
    ["Re:x", "Re:x"],
    ["re: x", "Re: re: x"],
    [" Re: x", "Re:  Re: x"],
    ["Fwd: x", "Re: Fwd: x"],
  ])("%j gives %j", (subject, expected) => {
    expect(replySubject(subject)).toBe(expected);
  });
});
