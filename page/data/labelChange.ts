// Label changes of threads as the list sees them: what a change does to a row
// of a view, and the change that undoes it. Pure functions over plain data.

import type { ThreadSummary } from "./threadRows";

/** Labels added to and removed from a thread, as `threads.modify` takes them. */
export interface LabelChange {
  readonly add: readonly string[];
  readonly remove: readonly string[];
}

/** The label ids of the views without a label filter. */
const UNFILTERED_VIEWS = new Set(["ALL_MAIL", ""]);
/** Labels that take a thread out of every view but their own. */
const EXCLUSIVE_LABELS = ["TRASH", "SPAM"];

export function inverseChange(change: LabelChange): LabelChange {
  return { add: change.remove, remove: change.add };
}

/** Whether a thread listed in `view` is no longer listed there after `change`. */
export function leavesView(view: string, change: LabelChange): boolean {
  if (change.remove.includes(view)) return true;
  return EXCLUSIVE_LABELS.some((label) => label !== view && change.add.includes(label));
}

/** Whether a thread not listed in `view` is listed there after `change`. */
export function entersView(view: string, change: LabelChange): boolean {
  if (EXCLUSIVE_LABELS.some((label) => change.add.includes(label) && label !== view)) return false;
  if (UNFILTERED_VIEWS.has(view)) return EXCLUSIVE_LABELS.some((label) => change.remove.includes(label));
  return change.add.includes(view);
}

/** The row as it reads after `change`: its unread and starred marks follow the labels. */
export function rowAfterChange(row: ThreadSummary, change: LabelChange): ThreadSummary {
  const unread = change.add.includes("UNREAD") ? true : change.remove.includes("UNREAD") ? false : row.unread;
  const starred = change.add.includes("STARRED") ? true : change.remove.includes("STARRED") ? false : row.starred;
  return unread === row.unread && starred === row.starred ? row : { ...row, unread, starred };
}

/** A change with the labels that cannot change anything left out; empty when nothing is left. */
export function normalizeChange(change: LabelChange): LabelChange {
  const add = [...new Set(change.add)];
  const remove = [...new Set(change.remove)].filter((label) => !add.includes(label));
  return { add, remove };
}

export function isEmptyChange(change: LabelChange): boolean {
  return change.add.length === 0 && change.remove.length === 0;
}
