// Display names of labels.
import type { GmailLabel } from "../data/gmail";

export const SYSTEM_LABEL_NAMES: Readonly<Record<string, string>> = {
  INBOX: "Inbox",
  STARRED: "Starred",
  SENT: "Sent",
  DRAFT: "Drafts",
  SPAM: "Spam",
  TRASH: "Trash",
  CATEGORY_SOCIAL: "Social",
  CATEGORY_UPDATES: "Updates",
  CATEGORY_FORUMS: "Forums",
  CATEGORY_PROMOTIONS: "Promotions",
  ALL_MAIL: "All Mail",
};

export function labelDisplayName(labelId: string, labels: readonly GmailLabel[]): string {
  if (Object.prototype.hasOwnProperty.call(SYSTEM_LABEL_NAMES, labelId)) return SYSTEM_LABEL_NAMES[labelId]!;
  return labels.find((label) => label.id === labelId)?.name ?? labelId;
}

/** The account's own labels, in locale-aware order of their names. */
export function userLabels(labels: readonly GmailLabel[]): GmailLabel[] {
  return labels.filter((label) => label.type === "user").sort((a, b) => a.name.localeCompare(b.name));
}

/** First characters of the name's space-separated pieces, at most two, in capitals. */
export function initials(name: string | undefined): string {
  if (!name) return "";
  return name
    .split(" ")
    .map((piece) => piece.charAt(0))
    .join("")
    .slice(0, 2)
    .toUpperCase();
}

export interface EmptyListText {
  title: string;
  subtitle?: string;
}

const EMPTY_SYSTEM_LISTS: Readonly<Record<string, EmptyListText>> = {
  INBOX: { title: "Inbox zero.", subtitle: "Nice." },
  STARRED: { title: "Nothing starred" },
  SENT: { title: "No sent mail" },
  DRAFT: { title: "No drafts" },
  SPAM: { title: "No spam" },
  TRASH: { title: "Trash is empty" },
  ALL_MAIL: { title: "No mail" },
};

/** What an empty list says: something true for its label; "Inbox zero" only for the Inbox. */
export function emptyListText(labelId: string, labels: readonly GmailLabel[]): EmptyListText {
  return EMPTY_SYSTEM_LISTS[labelId] ?? { title: `Nothing in ${labelDisplayName(labelId, labels)}` };
}
