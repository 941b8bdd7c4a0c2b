// What the toast says of a change: one sentence for one conversation, a
// counted one for several ("3 conversations moved to Receipts").

export type ChangeKind = "archive" | "trash" | "spam" | "label" | "unlabel" | "move" | "unread" | "read" | "star" | "unstar" | "important" | "unimportant";

const ONE: Record<ChangeKind, (label: string) => string> = {
  archive: () => "Archived",
  trash: () => "Moved to Trash",
  spam: () => "Reported as spam",
  label: (label) => `Added to ${label}`,
  unlabel: (label) => `Removed from ${label}`,
  move: (label) => `Moved to ${label}`,
  unread: () => "Marked as unread",
  read: () => "Marked as read",
  star: () => "Starred",
  unstar: () => "Unstarred",
  important: () => "Marked as important",
  unimportant: () => "Marked as not important",
};

const MANY: Record<ChangeKind, (label: string) => string> = {
  archive: () => "archived",
  trash: () => "moved to Trash",
  spam: () => "reported as spam",
  label: (label) => `added to ${label}`,
  unlabel: (label) => `removed from ${label}`,
  move: (label) => `moved to ${label}`,
  unread: () => "marked as unread",
  read: () => "marked as read",
  star: () => "starred",
  unstar: () => "unstarred",
  important: () => "marked as important",
  unimportant: () => "marked as not important",
};

export function changeText(kind: ChangeKind, count: number, label = ""): string {
  return count === 1 ? ONE[kind](label) : `${count} conversations ${MANY[kind](label)}`;
}

export function undoneText(count: number): string {
  return count === 1 ? "Undone" : `Undone for ${count} conversations`;
}
