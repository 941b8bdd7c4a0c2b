// What archive and trash change in each view, decided from the view's label:
// which labels the thread loses, and whether its row leaves the list or stays
// (and shows the change). Pure, so the table can be tested row by row.

import type { GmailLabel } from "./gmail";
import { leavesView, type LabelChange } from "./labelChange";

export type RowOutcome =
  /** The server no longer lists the thread in this view: the row goes. */
  | "leaves"
  /** The server still lists it here: the row stays in place, marked archived. */
  | "staysArchived"
  /** The server still lists it here; the row stays as it is. */
  | "stays"
  /** Nothing to do in this view: no request, no change. */
  | "unchanged";

export interface TriagePlan {
  outcome: RowOutcome;
  /** Labels the thread loses (archive), or "trash" for the trash call. */
  change: readonly string[] | "trash" | "none";
  /** Labels whose cached lists lose the row at once. "*" stands for every label but Trash. */
  leavesLists: readonly string[];
}

const NO_CHANGE: TriagePlan = { outcome: "unchanged", change: "none", leavesLists: [] };

export function isUserLabel(view: string, labels: readonly GmailLabel[]): boolean {
  const known = labels.find((label) => label.id === view);
  return known ? known.type === "user" : view.startsWith("Label_");
}

/** `e` in the view: out of the Inbox and, in a user label, out of that label too. */
export function archivePlan(view: string, labels: readonly GmailLabel[]): TriagePlan {
  if (view === "INBOX") return { outcome: "leaves", change: ["INBOX"], leavesLists: ["INBOX"] };
  if (view === "SPAM" || view === "TRASH") return NO_CHANGE;
  if (isUserLabel(view, labels)) return { outcome: "leaves", change: ["INBOX", view], leavesLists: ["INBOX", view] };
  // Starred, Important, Sent, Drafts, All Mail, the categories: the server keeps
  // listing the thread there, so its row stays and shows the archive.
  return { outcome: "staysArchived", change: ["INBOX"], leavesLists: ["INBOX"] };
}

/** `#` in the view: to the Trash, which takes the thread out of every other view. */
export function trashPlan(view: string): TriagePlan {
  if (view === "TRASH") return NO_CHANGE;
  return { outcome: "leaves", change: "trash", leavesLists: ["*"] };
}

/** Whether a cached list of `label` loses the row under `plan`. */
export function listLoses(plan: TriagePlan, label: string): boolean {
  if (plan.leavesLists.includes("*")) return label !== "TRASH";
  return plan.leavesLists.includes(label);
}

/** Any other change of labels in the view (spam, label, move, their undo): the row leaves where the view loses it. */
export function labelChangePlan(view: string, change: LabelChange): TriagePlan {
  const exclusive = change.add.includes("SPAM") || change.add.includes("TRASH");
  return {
    outcome: leavesView(view, change) ? "leaves" : "stays",
    change: change.remove,
    leavesLists: exclusive ? ["*"] : change.remove,
  };
}

/**
 * What `y` takes away in the view, as Gmail's "remove label": the label that
 * lists the thread here. In the Inbox and its categories that is an archive;
 * Sent, Drafts, All Mail, Spam and Trash have no label to take away.
 */
export type ViewRemoval = { kind: "archive" } | { kind: "label"; label: string } | { kind: "none" };

export function viewRemoval(view: string, labels: readonly GmailLabel[]): ViewRemoval {
  if (view === "INBOX" || view.startsWith("CATEGORY_")) return { kind: "archive" };
  if (view === "STARRED" || view === "IMPORTANT" || isUserLabel(view, labels)) return { kind: "label", label: view };
  return { kind: "none" };
}
