// Local changes sent to the server and not yet reflected by every list on its
// way. A server call may confirm an archive or a star while a list fetched
// before the server applied it is still travelling; such a list must not
// bring the row back or undo the flag. So a change stays in force while it
// is pending and, once confirmed, for every list operation that began before
// the confirmation. A change the server refused holds nothing any more: the
// next list shows the server's state.

/** Changes of one kind (removals, a flag), by thread id, each with the value it set. */
export interface ChangeLedger<V> {
  /** Records a change sent for `id`; its answer names it in `confirm` or `abandon`. */
  begin(id: string, value: V): number;
  /** Only the latest change of an id ends its pending state. */
  confirm(id: string, change: number): void;
  /** The latest change of an id failed: nothing of it holds any longer. */
  abandon(id: string, change: number): void;
  /** Whether the id has a change the server has not confirmed. */
  isPending(id: string): boolean;
  /** The value a list operation begun at `started` must leave in force for the id, if any. */
  heldFor(started: number): (id: string) => V | undefined;
}

export interface ChangeGuard {
  /** A ledger on the guard's clock; list operations' ends forget its old confirmations. */
  ledger<V>(): ChangeLedger<V>;
  /** Marks the start of a list fetch; pass the answer to `endListOp` when it settles. */
  beginListOp(): number;
  endListOp(started: number): void;
}

interface Ledger<V> extends ChangeLedger<V> {
  forgetConfirmedBefore(step: number): void;
}

function createLedger<V>(next: () => number): Ledger<V> {
  const pending = new Map<string, { change: number; value: V }>();
  const confirmed = new Map<string, { at: number; value: V }>();
  return {
    begin(id, value) {
      const change = next();
      pending.set(id, { change, value });
      return change;
    },
    confirm(id, change) {
      const entry = pending.get(id);
      if (entry?.change !== change) return;
      pending.delete(id);
      confirmed.set(id, { at: next(), value: entry.value });
    },
    abandon(id, change) {
      if (pending.get(id)?.change !== change) return;
      pending.delete(id);
      confirmed.delete(id);
    },
    isPending: (id) => pending.has(id),
    heldFor(started) {
      return (id) => {
        const open = pending.get(id);
        if (open) return open.value;
        const done = confirmed.get(id);
        return done !== undefined && done.at > started ? done.value : undefined;
      };
    },
    forgetConfirmedBefore(step) {
      for (const [id, { at }] of confirmed) if (at < step) confirmed.delete(id);
    },
  };
}

/** One clock of steps shared by the ledgers and the list operations. */
export function createChangeGuard(): ChangeGuard {
  let sequence = 0;
  const next = () => ++sequence;
  const ledgers: Ledger<unknown>[] = [];
  const listOpsUnderWay = new Set<number>();
  return {
    ledger<V>() {
      const made = createLedger<V>(next);
      ledgers.push(made as Ledger<unknown>);
      return made;
    },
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
      for (const ledger of ledgers) ledger.forgetConfirmedBefore(oldest);
    },
  };
}
