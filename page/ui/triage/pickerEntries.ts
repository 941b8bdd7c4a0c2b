// What the label picker lists for a query: the user's labels whose names
// hold the query, and an entry that creates the label when none is named so.
import type { GmailLabel } from "../../data/gmail";

export type PickerMode = "label" | "move";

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

/** The labels a picker offers: the user's own, and for moving, the Inbox when it is not the view. */
export function pickableLabels(labels: readonly GmailLabel[], mode: PickerMode, view: string): GmailLabel[] {
  const own = labels
    .filter((label) => label.type === "user" && label.id !== view)
    .sort((a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" }));
  if (mode === "move" && view !== "INBOX") return [{ id: "INBOX", name: "Inbox", type: "system" }, ...own];
  return own;
}

export function pickerEntries(
  labels: readonly GmailLabel[],
  query: string,
  presence: (labelId: string) => LabelPresence,
): PickerEntry[] {
  const needle = cleanLabelName(query).toLowerCase();
  const entries: PickerEntry[] = labels
    .filter((label) => needle === "" || label.name.toLowerCase().includes(needle))
    .map((label) => ({ kind: "label", id: label.id, name: label.name, presence: presence(label.id) }));
  const exact = labels.some((label) => label.name.toLowerCase() === needle);
  if (needle !== "" && !exact) entries.push({ kind: "create", name: cleanLabelName(query) });
  return entries;
}
