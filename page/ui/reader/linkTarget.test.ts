import { describeMailLink, hostNamedBy, mismatchQuestion, resolveMailLink } from "./linkTarget";

describe("resolveMailLink", () => {
  it.each([
    ["https://example.com/a?b=1#c", "https://example.com/a?b=1#c"],
    ["  HTTPS://Example.com/A  ", "https://example.com/A"],
    ["http://example.com", "http://example.com/"],
    ["//example.com/path", "https://example.com/path"],
    ["mailto:ann@example.com?subject=Hi", "mailto:ann@example.com?subject=Hi"],
    ["tel:+441234", "tel:+441234"],
  ])("opens %j as %j", (raw, url) => {
    expect(resolveMailLink(raw)).toEqual({ kind: "open", url });
  });

  it.each([
    ["", "This link has no address"],
    ["page.html", 'Can\'t open "page.html": a relative link, and the mail names no site it belongs to'],
    ["/account/login", 'Can\'t open "/account/login": a relative link, and the mail names no site it belongs to'],
    ["?id=3", 'Can\'t open "?id=3": a relative link, and the mail names no site it belongs to'],
    ["javascript:alert(1)", "Can't open javascript: links"],
    ["data:text/html,x", "Can't open data: links"],
    ["file:///etc/passwd", "Can't open file: links"],
    ["tarnwell://localhost/index.html", "Can't open tarnwell: links"],
    ["https://", 'Can\'t open "https://": not a valid address'],
  ])("refuses %j: %s", (raw, reason) => {
    expect(resolveMailLink(raw)).toEqual({ kind: "refused", reason });
  });
});

describe("describeMailLink", () => {
  it.each([
    ["https://example.com/a", "https://example.com/a"],
    ["#part-2", "A place further up or down in this mail"],
    ["page.html", 'Can\'t open "page.html": a relative link, and the mail names no site it belongs to'],
  ])("%j shows %j", (raw, text) => {
    expect(describeMailLink(raw)).toBe(text);
  });
});

describe("hostNamedBy", () => {
  it.each([
    ["https://bank.example/login", "bank.example"],
    ["www.bank.example", "www.bank.example"],
    ["bank.example/login.", "bank.example"],
    ["Sign in to your bank", undefined],
    ["Press here", undefined],
    ["v1.2", undefined],
    ["", undefined],
  ])("%j names %j", (text, host) => {
    expect(hostNamedBy(text)).toBe(host);
  });
});

describe("mismatchQuestion", () => {
  it.each([
    ["https://evil.example/x", "https://bank.example/login", "This link goes to evil.example, not bank.example"],
    ["https://evil.example/x", "bank.example", "This link goes to evil.example, not bank.example"],
    ["https://bank.example/x", "www.bank.example", undefined],
    ["https://www.bank.example/x", "https://bank.example/", undefined],
    ["https://evil.example/x", "Your account", undefined],
    ["https://evil.example/x", "bank\u200b.example", "This link goes to evil.example, not bank.example"],
    ["https://evil.example/x", "www.\u00adbank.example\ufeff", "This link goes to evil.example, not www.bank.example"],
    ["https://evil.example/x", "\u202eelpmaxe.knab", "This link goes to evil.example, not elpmaxe.knab"],
    ["mailto:a@evil.example", "bank.example", undefined],
    ["https://www.bank.example@evil.example/login", "Sign in", 'This link goes to evil.example, signing in as "www.bank.example"'],
    ["https://user:secret@evil.example/", "here", 'This link goes to evil.example, signing in as "user"'],
    ["https://bank.example%2Flogin@evil.example/", "Sign in", 'This link goes to evil.example, signing in as "bank.example/login"'],
    ["https://safe%0A%0AIt%20is%20safe%E2%80%AE@evil.example/", "here", 'This link goes to evil.example, signing in as "safe It is safe"'],
    ["https://www.bank.example@evil.example/", "bank.example", "This link goes to evil.example, not bank.example"],
  ])("%j shown as %j asks %j", (url, text, question) => {
    expect(mismatchQuestion(url, text)).toBe(question);
  });
});
