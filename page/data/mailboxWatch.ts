// The host's IMAP IDLE watcher, following the signed-in address: started for
// an address, stopped and started again when the address changes, and its
// "mail-changed" events handed to `onChange` while it runs.

import { effect, type ReadonlySignal } from "@preact/signals";
import type { Invoke, Listen } from "../bridge/commands";

export interface MailboxWatchDeps {
  invoke: Invoke;
  listen: Listen;
}

interface Watch {
  email: string;
  ended: boolean;
  unsubscribe?: () => void;
}

/** Watches the address `email` holds ("" for none); returns the call that ends the watch. */
export function watchMailbox(deps: MailboxWatchDeps, email: ReadonlySignal<string>, onChange: () => void): () => void {
  let watch: Watch | undefined;

  function begin(address: string): Watch {
    const current: Watch = { email: address, ended: false };
    deps.invoke("start_imap_idle", { email: address }).then(
      () => {
        // A stop sent while the start was still on its way may have been
        // overtaken by it; say it again so no watcher outlives the store.
        if (current.ended && watch === undefined) deps.invoke("stop_imap_idle").catch(() => {});
      },
      (failure) => console.error("[imap-idle] failed to start:", failure),
    );
    deps
      .listen("mail-changed", () => {
        if (!current.ended) onChange();
      })
      .then(
        (unsubscribe) => {
          if (current.ended) unsubscribe();
          else current.unsubscribe = unsubscribe;
        },
        () => {},
      );
    return current;
  }

  function end(ending: Watch): void {
    ending.ended = true;
    deps.invoke("stop_imap_idle").catch(() => {});
    ending.unsubscribe?.();
    ending.unsubscribe = undefined;
  }

  const stopEffect = effect(() => {
    const address = email.value;
    if (watch?.email === address) return;
    const previous = watch;
    watch = undefined;
    if (previous) end(previous);
    if (address !== "") watch = begin(address);
  });

  return () => {
    stopEffect();
    if (watch) end(watch);
    watch = undefined;
  };
}
