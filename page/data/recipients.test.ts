import { message } from "../testing/messageBuilders";
import { answeredMessage, formatAddress, replyAllRecipients } from "./recipients";
import { deriveReplyAll } from "./replyFields";

const OWN = ["me@example.com", "alias@example.org"];

describe("replyAllRecipients", () => {
  it.each([
    [
      "sender and To in To, Cc in Cc",
      { From: "Ann <ann@x>", To: "bob@x, Cy <cy@x>", Cc: "dee@x" },
      { to: "Ann <ann@x>, bob@x, Cy <cy@x>", cc: "dee@x" },
    ],
    [
      "the user's own address taken out of To and Cc, case ignored",
      { From: "ann@x", To: "Me <ME@example.com>, bob@x", Cc: "me@example.com, dee@x" },
      { to: "ann@x, bob@x", cc: "dee@x" },
    ],
    [
      "send-as aliases count as the user's",
      { From: "ann@x", To: "alias@EXAMPLE.org", Cc: "Alias <alias@example.org>, dee@x" },
      { to: "ann@x", cc: "dee@x" },
    ],
    [
      "duplicates removed, across To and Cc, the first kept",
      { From: "Ann <ann@x>", To: "ANN@x, bob@x, bob@x", Cc: "Bob <bob@x>, cy@x, cy@x" },
      { to: "Ann <ann@x>, bob@x", cc: "cy@x" },
    ],
    ["no Cc", { From: "ann@x", To: "me@example.com" }, { to: "ann@x", cc: "" }],
    ["Reply-To stands for the sender", { From: "ann@x", "Reply-To": "list@x", To: "me@example.com" }, { to: "list@x", cc: "" }],
    [
      "the user's own message: its To and Cc",
      { From: "Me <me@example.com>", To: "bob@x", Cc: "cy@x" },
      { to: "bob@x", cc: "cy@x" },
    ],
    [
      "nobody but the user in To: the Cc moves up",
      { From: "me@example.com", To: "alias@example.org", Cc: "cy@x" },
      { to: "cy@x", cc: "" },
    ],
    ["a note to self goes back to the user", { From: "me@example.com", To: "me@example.com" }, { to: "me@example.com", cc: "" }],
    [
      "the user's own message to undisclosed recipients goes back to the user",
      { From: "me@example.com", To: "undisclosed-recipients:;" },
      { to: "me@example.com", cc: "" },
    ],
    [
      "names with specials quoted, encoded names decoded",
      { From: '"Lee, Ann" <ann@x>', To: "=?UTF-8?B?WsO2ZQ==?= <zoe@x>" },
      { to: '"Lee, Ann" <ann@x>, Zöe <zoe@x>', cc: "" },
    ],
  ])("%s", (_name, headers, expected) => {
    expect(replyAllRecipients(message({ id: "m", headers }), OWN)).toEqual(expected);
  });

  it("gives the reply's headers, Cc only when there are copies", () => {
    const answered = message({ id: "m", headers: { From: "ann@x", To: "me@example.com", Subject: "Hi", "Message-ID": "<1@x>" } });
    expect(deriveReplyAll(answered, OWN)).toEqual({ to: "ann@x", subject: "Re: Hi", inReplyTo: "<1@x>", references: "<1@x>" });
  });
});

describe("answeredMessage", () => {
  const from = (id: string, sender: string) => message({ id, headers: { From: sender, To: "x@y" } });

  it.each([
    ["the last message when it is not the user's", [from("a", "ann@x"), from("b", "bob@x")], "b"],
    ["the last one not from the user", [from("a", "ann@x"), from("b", "Me <me@example.com>"), from("c", "alias@example.org")], "a"],
    ["the last message when every one is the user's", [from("a", "me@example.com"), from("b", "me@example.com")], "b"],
  ])("%s", (_name, messages, expected) => {
    expect(answeredMessage(messages, OWN)?.id).toBe(expected);
  });

  it("nothing for an empty thread", () => {
    expect(answeredMessage([], OWN)).toBeUndefined();
  });
});

describe("formatAddress", () => {
  it.each([
    [{ name: "", email: "a@x" }, "a@x"],
    [{ name: "Ann Lee", email: "a@x" }, "Ann Lee <a@x>"],
    [{ name: 'Ann "A" Lee', email: "a@x" }, '"Ann \\"A\\" Lee" <a@x>'],
  ])("%j", (address, expected) => {
    expect(formatAddress(address)).toBe(expected);
  });
});
