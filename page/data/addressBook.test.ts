import { message } from "../testing/messageBuilders";
import { addAddresses, addressProblem, completeToken, currentToken, suggestAddresses } from "./addressBook";
import type { Address } from "./mime/addresses";

describe("addressProblem", () => {
  it.each([
    ["bob@example.com", undefined],
    ["Bob <bob@example.com>, \"Lee, Ann\" <ann@x.org>", undefined],
    ["bob@", "‘bob@’ is not an email address"],
    ["ann@x.org, bob", "‘bob’ is not an email address"],
    ["bob@localhost", undefined],
    ["bob@example.", "‘bob@example.’ is not an email address"],
    ["bob@@example.com", "‘bob@@example.com’ is not an email address"],
    ["Bob <bob at example.com>", "‘bob at example.com’ is not an email address"],
    ["ann@x.org,, bob@y.org", undefined],
    ["zoë@exämple.de", undefined],
  ])("%j", (value, expected) => {
    expect(addressProblem(value)).toBe(expected);
  });
});

describe("suggestions", () => {
  const book = new Map<string, Address>();
  addAddresses(book, [
    message({ id: "a", headers: { From: "Ann Lee <ann@example.com>", To: "me@example.com, bob.stone@example.org", Cc: "=?UTF-8?Q?Zo=C3=AB?= <zoe@example.net>" } }),
    message({ id: "b", headers: { From: "ANN@example.com", To: "Bob Stone <Bob.Stone@example.org>, not an address" } }),
  ]);

  it("keeps each address once, with the first name it was seen with", () => {
    expect([...book.values()]).toEqual([
      { name: "Ann Lee", email: "ann@example.com" },
      { name: "", email: "me@example.com" },
      { name: "Bob Stone", email: "bob.stone@example.org" },
      { name: "Zoë", email: "zoe@example.net" },
    ]);
  });

  it.each([
    ["an", ["ann@example.com"]],
    ["LEE", ["ann@example.com"]],
    ["stone", ["bob.stone@example.org"]],
    ["zo", ["zoe@example.net"]],
    ["me", []],
    ["example", ["ann@example.com", "bob.stone@example.org", "zoe@example.net"]],
    [" ", []],
  ])("%j suggests %j", (typed, expected) => {
    expect(suggestAddresses(book, typed, ["me@example.com"]).map((address) => address.email)).toEqual(expected);
  });

  it("completes the address being typed and leaves the rest", () => {
    expect(currentToken('"Lee, A" <a@x.org>, bo')).toBe("bo");
    expect(completeToken('"Lee, A" <a@x.org>, bo', { name: "Bob Stone", email: "bob@x.org" })).toBe('"Lee, A" <a@x.org>, Bob Stone <bob@x.org>, ');
    expect(completeToken("an", { name: "", email: "ann@x.org" })).toBe("ann@x.org, ");
  });
});
