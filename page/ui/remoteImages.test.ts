import { allowedSenders, remoteImagesChoice, withSenderAllowed, withSenderRemoved } from "./remoteImages";

const record = (fields: Record<string, unknown>) => ({ theme: "dark", messageOrder: "newest", ...fields });

describe("remote images settings", () => {
  it.each([
    [{}, "ask"],
    [{ remoteImages: "always" }, "always"],
    [{ remoteImages: "ask" }, "ask"],
    [{ remoteImages: "sometimes" }, "ask"],
    [{ remoteImages: true }, "ask"],
  ])("%j reads as %s", (fields, choice) => {
    expect(remoteImagesChoice(record(fields))).toBe(choice);
  });

  it.each([
    [{}, []],
    [{ allowedSenders: "news@example.org" }, []],
    [{ allowedSenders: ["News@Example.org ", "news@example.org", 3, null, "nobody"] }, ["news@example.org"]],
  ])("%j lists %j", (fields, senders) => {
    expect(allowedSenders(record(fields))).toEqual(senders);
  });

  it("adds an address once, lower-cased, and removes it again", () => {
    const added = withSenderAllowed(["a@example.com"], " B@Example.com");
    expect(added).toEqual(["a@example.com", "b@example.com"]);
    expect(withSenderAllowed(added, "b@example.com")).toEqual(added);
    expect(withSenderRemoved(added, "B@example.com")).toEqual(["a@example.com"]);
  });
});
