import { describe, expect, it } from "vitest";
import { MAILTO_LIMITS, parseMailto, percentDecode, type MailtoFields } from "./mailto";

const fields = (given: Partial<MailtoFields>): MailtoFields => ({ to: "", cc: "", bcc: "", subject: "", body: "", ...given });

describe("parseMailto", () => {
  // The examples of RFC 6068, sections 6.1 and 6.2.
  it.each<[string, Partial<MailtoFields>]>([
    ["mailto:chris@example.com", { to: "chris@example.com" }],
    ["mailto:infobot@example.com?subject=current-issue", { to: "infobot@example.com", subject: "current-issue" }],
    ["mailto:infobot@example.com?body=send%20current-issue", { to: "infobot@example.com", body: "send current-issue" }],
    [
      "mailto:infobot@example.com?body=send%20current-issue%0D%0Asend%20index",
      { to: "infobot@example.com", body: "send current-issue\nsend index" },
    ],
    ["mailto:list@example.org?In-Reply-To=%3C3469A91.D10AF4C@example.com%3E", { to: "list@example.org" }],
    ["mailto:majordomo@example.com?body=subscribe%20bamboo-l", { to: "majordomo@example.com", body: "subscribe bamboo-l" }],
    ["mailto:joe@example.com?cc=bob@example.com&body=hello", { to: "joe@example.com", cc: "bob@example.com", body: "hello" }],
    ["mailto:gorby%25kremvax@example.com", { to: "gorby%kremvax@example.com" }],
    ["mailto:unlikely%3Faddress@example.com?blat=foop", { to: "unlikely?address@example.com" }],
    ["mailto:Mike%26family@example.org", { to: "Mike&family@example.org" }],
    ["mailto:%22not%40me%22@example.org", { to: '"not@me"@example.org' }],
    ["mailto:%22oh%5C%5Cno%22@example.org", { to: '"oh\\\\no"@example.org' }],
    ["mailto:user@example.org?subject=caf%C3%A9", { to: "user@example.org", subject: "café" }],
    ["mailto:user@%E7%B4%8D%E8%B1%86.example.org?subject=Test", { to: "user@納豆.example.org", subject: "Test" }],
    ["mailto:?to=addr1@an.example,addr2@an.example", { to: "addr1@an.example, addr2@an.example" }],
    ["mailto:addr1@an.example?to=addr2@an.example", { to: "addr1@an.example, addr2@an.example" }],
  ])("%s", (url, expected) => {
    expect(parseMailto(url)).toEqual(fields(expected));
  });

  it.each<[string, string, Partial<MailtoFields>]>([
    ["an empty link opens an empty form", "mailto:", {}],
    ["the scheme in any case", "MAILTO:ada@example.org", { to: "ada@example.org" }],
    ["header names in any case", "mailto:?SUBJECT=Hi&Cc=b@example.org", { subject: "Hi", cc: "b@example.org" }],
    ["several cc and bcc fields add up", "mailto:a@x.org?cc=b@x.org&cc=c@x.org,d@x.org&bcc=e@x.org", {
      to: "a@x.org",
      cc: "b@x.org, c@x.org, d@x.org",
      bcc: "e@x.org",
    }],
    ["the first subject and body count", "mailto:?subject=one&subject=two&body=a&body=b", { subject: "one", body: "a" }],
    ["a plus sign is a plus sign", "mailto:ada+news@example.org?subject=1+1", { to: "ada+news@example.org", subject: "1+1" }],
    ["an encoded comma stays inside its address", "mailto:%22Lovelace%2C%20Ada%22%20%3Cada@x.org%3E", {
      to: '"Lovelace, Ada" <ada@x.org>',
    }],
    ["empty addresses are dropped", "mailto:,a@x.org,,?to=&cc=%20", { to: "a@x.org" }],
    ["pairs without a name or a value sign are skipped", "mailto:a@x.org?&=x&subject&body=ok&&", { to: "a@x.org", body: "ok" }],
    ["a fragment is not part of the link", "mailto:a@x.org?subject=Hi#frag", { to: "a@x.org", subject: "Hi" }],
    ["an encoded hash is data", "mailto:a@x.org?subject=Issue%20%2342", { to: "a@x.org", subject: "Issue #42" }],
  ])("%s", (_, url, expected) => {
    expect(parseMailto(url)).toEqual(fields(expected));
  });

  describe("hostile links", () => {
    it.each<[string, string, Partial<MailtoFields>]>([
      ["a line break in the subject cannot start a header", "mailto:a@x.org?subject=Hi%0D%0ABcc:%20evil@x.org", {
        to: "a@x.org",
        subject: "Hi Bcc: evil@x.org",
      }],
      ["nor in an address", "mailto:a@x.org%0D%0ABcc:evil@x.org?cc=b@x.org%0AFrom:%20boss@x.org", {
        to: "a@x.org Bcc:evil@x.org",
        cc: "b@x.org From: boss@x.org",
      }],
      ["a bare CR or LF too", "mailto:?subject=a%0Db%0Ac", { subject: "a b c" }],
      ["From is never taken", "mailto:a@x.org?from=boss@x.org&FROM=ceo@x.org", { to: "a@x.org" }],
      ["custom and other headers are ignored", "mailto:a@x.org?X-Mailer=evil&Reply-To=evil@x.org&Received=x&In-Reply-To=%3Cid%3E", {
        to: "a@x.org",
      }],
      ["an encoded header name is still only that header", "mailto:?%73ubject=Hi&%66rom=evil@x.org", { subject: "Hi" }],
      ["control characters leave the headers", "mailto:a%00@x.org?subject=a%07b%1Bc%7Fd", { to: "a @x.org", subject: "a b c d" }],
      ["the body keeps lines and tabs but not other controls", "mailto:?body=a%0D%0Ab%0Dc%09d%00e%1B", { body: "a\nb\nc\tde" }],
      ["malformed escapes stay as written", "mailto:?subject=100%25%20sure%20%zz%&body=%E9t%C3%A9", {
        subject: "100% sure %zz%",
        body: "%E9té",
      }],
    ])("%s", (_, url, expected) => {
      expect(parseMailto(url)).toEqual(fields(expected));
    });

    it("bounds a huge body, subject and address list", () => {
      const url =
        "mailto:" +
        Array.from({ length: 2_000 }, (_, i) => `user${i}@example.org`).join(",") +
        `?subject=${"s".repeat(5_000)}&body=${"%41".repeat(1_000_000)}`;
      const parsed = parseMailto(url)!;
      expect(parsed.body).toBe("A".repeat(MAILTO_LIMITS.body));
      expect(parsed.subject).toBe("s".repeat(MAILTO_LIMITS.subject));
      expect(parsed.to.length).toBe(MAILTO_LIMITS.addresses);
      expect(parsed.to.startsWith("user0@example.org, user1@example.org")).toBe(true);
    });

    it("never cuts a character in two at the bound", () => {
      const body = "a".repeat(MAILTO_LIMITS.body - 1) + "😀";
      const parsed = parseMailto(`mailto:?body=${encodeURIComponent(body)}`)!;
      expect(parsed.body).toBe("a".repeat(MAILTO_LIMITS.body - 1));
    });
  });

  it.each(["", "http://example.org/?to=a@x.org", "javascript:alert(1)", "mailto", "xmailto:a@x.org", " mailto:a@x.org"])(
    "refuses %j as no mailto: link",
    (url) => {
      expect(parseMailto(url)).toBeNull();
    },
  );
});

describe("percentDecode", () => {
  it.each([
    ["plain", "plain"],
    ["%41%42", "AB"],
    ["%c3%a9", "é"],
    ["%", "%"],
    ["%4", "%4"],
    ["%C3", "%C3"],
    ["a%C3%28b", "a%C3%28b"],
    ["%F0%9F%98%80", "😀"],
  ])("%s -> %s", (input, output) => {
    expect(percentDecode(input)).toBe(output);
  });
});
