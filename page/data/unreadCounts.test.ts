import { describe, expect, it } from "vitest";
import type { GmailLabel } from "./gmail";
import { countedLabelIds, createUnreadCounts, unreadDeltas, type ReadLabels } from "./unreadCounts";

function answer(counts: Record<string, number>): Map<string, GmailLabel> {
  return new Map(Object.entries(counts).map(([id, n]) => [id, { id, name: id, threadsUnread: n }]));
}

/** A label reader whose answers the test releases one by one. */
function gatedReader() {
  const calls: { ids: readonly string[]; release: (counts: Record<string, number>) => void; fail: () => void }[] = [];
  const read: ReadLabels = (ids) =>
    new Promise((resolve, reject) => calls.push({ ids, release: (c) => resolve(answer(c)), fail: () => reject(new Error("offline")) }));
  return { read, calls };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("countedLabelIds", () => {
  it("counts the Inbox, the four categories and every user label", () => {
    const labels: GmailLabel[] = [
      { id: "INBOX", name: "INBOX", type: "system" },
      { id: "STARRED", name: "STARRED", type: "system" },
      { id: "Label_2", name: "beta", type: "user" },
      { id: "Label_1", name: "Alpha", type: "user" },
    ];
    expect(countedLabelIds(labels)).toEqual([
      "INBOX", "CATEGORY_SOCIAL", "CATEGORY_UPDATES", "CATEGORY_FORUMS", "CATEGORY_PROMOTIONS", "Label_2", "Label_1",
    ]);
  });
});

describe("unreadDeltas", () => {
  it.each([
    ["reading an unread thread", true, false, [], { INBOX: -1, Label_1: -1 }],
    ["marking a read thread unread", false, true, [], { INBOX: 1, Label_1: 1 }],
    ["archiving an unread thread", true, true, ["INBOX"], { INBOX: -1 }],
    ["archiving a read thread", false, false, ["INBOX"], {}],
    ["trashing an unread thread", true, true, ["INBOX", "Label_1"], { INBOX: -1, Label_1: -1 }],
    ["starring an unread thread", true, true, [], {}],
  ])("%s", (_, wasUnread, isUnread, leaves, expected) => {
    expect(Object.fromEntries(unreadDeltas(["INBOX", "Label_1", "INBOX"], wasUnread, isUnread, leaves))).toEqual(expected);
  });
});

describe("createUnreadCounts", () => {
  it("shows the service's counts and keeps the same map when a refresh finds no change", async () => {
    const counts = createUnreadCounts();
    await counts.refresh(async () => answer({ INBOX: 3, Label_1: 0 }), ["INBOX", "Label_1"]);
    const first = counts.counts.value;
    expect(Object.fromEntries(first)).toEqual({ INBOX: 3, Label_1: 0 });
    await counts.refresh(async () => answer({ INBOX: 3, Label_1: 0 }), ["INBOX", "Label_1"]);
    expect(counts.counts.value).toBe(first);
  });

  it("asks for 50 labels per batch request", async () => {
    const counts = createUnreadCounts();
    const asked: number[] = [];
    const ids = Array.from({ length: 120 }, (_, i) => `Label_${i}`);
    await counts.refresh(async (part) => (asked.push(part.length), answer(Object.fromEntries(part.map((id) => [id, 1])))), ids);
    expect(asked).toEqual([50, 50, 20]);
    expect(counts.counts.value.size).toBe(120);
  });

  it("keeps the counts shown when a refresh fails, and a label missing from the answer keeps its count", async () => {
    const counts = createUnreadCounts();
    await counts.refresh(async () => answer({ INBOX: 3, Label_1: 2 }), ["INBOX", "Label_1"]);
    await counts.refresh(async () => Promise.reject(new Error("offline")), ["INBOX", "Label_1"]);
    expect(Object.fromEntries(counts.counts.value)).toEqual({ INBOX: 3, Label_1: 2 });
    await counts.refresh(async () => answer({ INBOX: 1 }), ["INBOX", "Label_1"]);
    expect(Object.fromEntries(counts.counts.value)).toEqual({ INBOX: 1, Label_1: 2 });
  });

  it("shows a change at once and never below zero", async () => {
    const counts = createUnreadCounts();
    await counts.refresh(async () => answer({ INBOX: 1, Label_1: 4 }), ["INBOX", "Label_1"]);
    counts.change(new Map([["INBOX", -1], ["Label_1", -1]]));
    expect(Object.fromEntries(counts.counts.value)).toEqual({ INBOX: 0, Label_1: 3 });
    counts.change(new Map([["INBOX", -1]]));
    expect(counts.counts.value.get("INBOX")).toBe(0);
  });

  it("holds a change over a refresh that began before the server confirmed it", async () => {
    const counts = createUnreadCounts();
    await counts.refresh(async () => answer({ INBOX: 5 }), ["INBOX"]);
    const { read, calls } = gatedReader();
    const read1 = counts.refresh(read, ["INBOX"]);
    const change = counts.change(new Map([["INBOX", -1]]));
    change.confirm();
    // This answer was read before the server applied the change: it still says 5.
    calls[0]!.release({ INBOX: 5 });
    await read1;
    expect(counts.counts.value.get("INBOX")).toBe(4);
    // A refresh after the confirmation carries the change itself.
    const read2 = counts.refresh(read, ["INBOX"]);
    calls[1]!.release({ INBOX: 4 });
    await read2;
    expect(counts.counts.value.get("INBOX")).toBe(4);
    // And from then on the service's counts alone are shown.
    const read3 = counts.refresh(read, ["INBOX"]);
    calls[2]!.release({ INBOX: 7 });
    await read3;
    expect(counts.counts.value.get("INBOX")).toBe(7);
  });

  it("does not count a change twice when a refresh under way already read it from the server", async () => {
    const counts = createUnreadCounts();
    await counts.refresh(async () => answer({ INBOX: 5, Label_1: 2 }), ["INBOX", "Label_1"]);
    const { read, calls } = gatedReader();
    const under = counts.refresh(read, ["INBOX", "Label_1"]);
    const change = counts.change(new Map([["INBOX", -1]]));
    change.confirm();
    // The server applied the read before it answered; other labels move on as told.
    calls[0]!.release({ INBOX: 4, Label_1: 3 });
    await under;
    expect(Object.fromEntries(counts.counts.value)).toEqual({ INBOX: 4, Label_1: 3 });
  });

  it("holds a pending change over any refresh, and drops it when cancelled", async () => {
    const counts = createUnreadCounts();
    await counts.refresh(async () => answer({ INBOX: 2 }), ["INBOX"]);
    const change = counts.change(new Map([["INBOX", 1]]));
    await counts.refresh(async () => answer({ INBOX: 2 }), ["INBOX"]);
    expect(counts.counts.value.get("INBOX")).toBe(3);
    change.cancel();
    expect(counts.counts.value.get("INBOX")).toBe(2);
  });

  it("ignores an older refresh that answers after a newer one", async () => {
    const counts = createUnreadCounts();
    const { read, calls } = gatedReader();
    const older = counts.refresh(read, ["INBOX"]);
    const newer = counts.refresh(read, ["INBOX"]);
    calls[1]!.release({ INBOX: 9 });
    await newer;
    calls[0]!.release({ INBOX: 1 });
    await older;
    await flush();
    expect(counts.counts.value.get("INBOX")).toBe(9);
  });
});
