import { describe, expect, it } from "vitest";
import type { GmailLabel } from "../../data/gmail";
import { cleanLabelName, pickableLabels, pickerEntries } from "./pickerEntries";

const labels: GmailLabel[] = [
  { id: "INBOX", name: "INBOX", type: "system" },
  { id: "Label_2", name: "Receipts", type: "user" },
  { id: "Label_1", name: "Travel/Été 2024", type: "user" },
  { id: "Label_3", name: "receipts-old", type: "user" },
];

describe("label picker entries", () => {
  it("offers the user's labels by name, and the Inbox only for moving out of another view", () => {
    expect(pickableLabels(labels, "label", "INBOX").map((label) => label.name)).toEqual(["Receipts", "receipts-old", "Travel/Été 2024"]);
    expect(pickableLabels(labels, "move", "Label_2").map((label) => label.id)).toEqual(["INBOX", "Label_3", "Label_1"]);
  });

  it.each([
    ["", ["Receipts", "receipts-old", "Travel/Été 2024"], undefined],
    ["rec", ["Receipts", "receipts-old"], "rec"],
    ["RECEIPTS", ["Receipts", "receipts-old"], undefined],
    ["été", ["Travel/Été 2024"], "été"],
    [" Work / Projects ", [], "Work/Projects"],
  ])("query %j", (query, names, created) => {
    const own = pickableLabels(labels, "label", "INBOX");
    const entries = pickerEntries(own, query, (id) => (id === "Label_2" ? "all" : "none"));
    expect(entries.flatMap((entry) => (entry.kind === "label" ? [entry.name] : []))).toEqual(names);
    const create = entries.find((entry) => entry.kind === "create");
    expect(create?.name).toBe(created);
    if (create) expect(entries[entries.length - 1]).toBe(create);
  });

  it("going to a label (g l) offers the folders first, every user label, and never a new one", () => {
    const places = pickableLabels(labels, "goto", "Label_2");
    expect(places.map((label) => label.name)).toEqual([
      "Inbox", "Starred", "Sent", "Drafts", "All Mail", "Spam", "Trash", "Social", "Updates", "Forums", "Promotions",
      "Receipts", "receipts-old", "Travel/Été 2024",
    ]);
    const none = () => "none" as const;
    expect(pickerEntries(places, "rec", none, false).map((entry) => entry.kind === "label" && entry.id)).toEqual(["Label_2", "Label_3"]);
    expect(pickerEntries(places, "nowhere", none, false)).toEqual([]);
  });

  it("cleans label names as Gmail takes them", () => {
    expect(cleanLabelName("  a //b/ ")).toBe("a/b");
  });
});
