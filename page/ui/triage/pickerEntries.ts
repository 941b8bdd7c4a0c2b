// What the label picker lists for a query: the user's labels whose names
// hold the query, and an entry that creates the label when none is named so.
import type { GmailLabel } from "../../data/gmail";
import { SYSTEM_LABEL_NAMES } from "../labels";

/** `l` labels, `v` moves, `g l` goes to the label's list. */
export type PickerMode = "label" | "move" | "goto";

/** How many of the threads acted on carry a label. */
export type LabelPresence = "all" | "some" | "none";

export type PickerEntry =
  | { kind: "label"; id: string; name: string; presence: LabelPresence }
  | { kind: "create"; name: string };

/** A label name as Gmail takes it: no surrounding spaces, no empty path parts. */
export function cleanLabelName(name: string): string {
  return name
    .split("/")
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .join("/");
}

/** The folders `g l` offers besides the user's labels, in the sidebar's order. */
const GO_TO_FOLDERS = ["INBOX", "STARRED", "SENT", "DRAFT", "ALL_MAIL", "SPAM", "TRASH", "CATEGORY_SOCIAL", "CATEGORY_UPDATES", "CATEGORY_FORUMS", "CATEGORY_PROMOTIONS"];

/**
 * The labels a picker offers: the user's own, and for moving, the Inbox when it
 * is not the view; going to a label offers the folders first and every label, the view's too.
 */
export function pickableLabels(labels: readonly GmailLabel[], mode: PickerMode, view: string): GmailLabel[] {
  if (mode === "goto") {
    const folders = GO_TO_FOLDERS.map((id): GmailLabel => ({ id, name: SYSTEM_LABEL_NAMES[id] ?? id, type: "system" }));
    return [...folders, ...sortedByName(labels.filter((label) => label.type === "user"))];
  }
  const own = labels
    .filter((label) => label.type === "user" && label.id !== view)
    .sort(byName);
  if (mode === "move" && view !== "INBOX") return [{ id: "INBOX", name: "Inbox", type: "system" }, ...own];
  return own;
}

const byName = (a: GmailLabel, b: GmailLabel) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" });
const sortedByName = (labels: GmailLabel[]) => labels.sort(byName);

/** The entries for a query; a picker that only goes somewhere (`g l`) offers no new label. */
export function pickerEntries(
  labels: readonly GmailLabel[],
  query: string,
  presence: (labelId: string) => LabelPresence,
  canCreate = true,
): PickerEntry[] {
  const needle = cleanLabelName(query).toLowerCase();
  const entries: PickerEntry[] = labels
    .filter((label) => needle === "" || label.name.toLowerCase().includes(needle))
    .map((label) => ({ kind: "label", id: label.id, name: label.name, presence: presence(label.id) }));
  const exact = labels.some((label) => label.name.toLowerCase() === needle);
  if (canCreate && needle !== "" && !exact) entries.push({ kind: "create", name: cleanLabelName(query) });
  return entries;
}
