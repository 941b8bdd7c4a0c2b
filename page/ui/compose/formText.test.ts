import { sendErrorText } from "./formText";

describe("sendErrorText", () => {
  it.each<[unknown, string]>([
    [new Error("Gmail API error 500: boom"), "Gmail API error 500: boom"],
    ["Not authenticated", "Not authenticated"],
    [new Error(""), ""],
    [undefined, "Failed to send"],
    [{}, "Failed to send"],
    [42, "Failed to send"],
  ])("%s gives %j", (failure, expected) => {
    expect(sendErrorText(failure)).toBe(expected);
  });
});
