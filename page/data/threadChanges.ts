// What the store hands back for a change of labels on threads, so that the
// change can be told of and taken back.
import type { LabelChange } from "./labelChange";
import type { ThreadSummary } from "./threadRows";

/** A row as it stood before a change took it out of the list shown. */
export interface RowPlace {
  row: ThreadSummary;
  index: number;
}

export interface ChangeReceipt {
  readonly ids: readonly string[];
  readonly change: LabelChange;
  /** The label of the list the change was made in. */
  readonly label: string;
  /** The rows that left that list, in list order. */
  readonly removed: readonly RowPlace[];
  /** True once the server took the change for every thread; false when it refused any. */
  readonly settled: Promise<boolean>;
  /** Labels the service took off with the change beside its own, by thread (trash takes INBOX and SPAM); an undo puts them back. */
  readonly alsoTaken?: ReadonlyMap<string, readonly string[]>;
}
