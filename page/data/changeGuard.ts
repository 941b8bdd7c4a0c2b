// Local changes sent to the server and not yet reflected by every list on its
// way. A server call may confirm an archive or a star while a list fetched
// before the server applied it is still travelling; such a list must not
// bring the row back or undo the flag. So a change stays in force while it
// is pending and, once confirmed, for every list operation that began before
// the confirmation.

/** Changes of one kind (removals, flag changes), by thread id. */
export interface ChangeLedger {
  /** Records a change sent for `id`; the answer names it in `confirm`. */
  begin(id: string): number;
  /** Only the latest change of an id ends its pending state. */
  confirm(id: string, change: number): void;
  /** Whether a list operation begun at `started` must leave the id's change alone. */
  heldFor(started: number): (id: string) => boolean;
}

export interface ChangeGuard {
  readonly removals: ChangeLedger;
  readonly flags: ChangeLedger;
  /** Marks the start of a list fetch; pass the answer to `endListOp` when it settles. */
  beginListOp(): number;
  endListOp(started: number): void;
}

interface Ledger extends ChangeLedger {
  forgetConfirmedBefore(step: number): void;
}

function createLedger(next: () => number): Ledger {
  const pending = new Map<string, number>();
  const confirmed = new Map<string, number>();
  return {
    begin(id) {
      const change = next();
      pending.set(id, change);
      return change;
    },
    confirm(id, change) {
      if (pending.get(id) !== change) return;
      pending.delete(id);
      confirmed.set(id, next());
    },
    heldFor(started) {
      return (id) => pending.has(id) || (confirmed.get(id) ?? -1) > started;
    },
    forgetConfirmedBefore(step) {
      for (const [id, at] of confirmed) if (at < step) confirmed.delete(id);
    },
  };
}

/** One clock of steps shared by the ledgers and the list operations. */
export function createChangeGuard(): ChangeGuard {
  let sequence = 0;
  const next = () => ++sequence;
  const removals = createLedger(next);
  const flags = createLedger(next);
  const listOpsUnderWay = new Set<number>();
  return {
    removals,
    flags,
    beginListOp() {
      const started = next();
      listOpsUnderWay.add(started);
      return started;
    },
    endListOp(started) {
      listOpsUnderWay.delete(started);
      // A confirmation older than every list under way can no longer be undone by one.
      let oldest = Infinity;
      for (const op of listOpsUnderWay) oldest = Math.min(oldest, op);
      removals.forgetConfirmedBefore(oldest);
      flags.forgetConfirmedBefore(oldest);
    },
  };
}
