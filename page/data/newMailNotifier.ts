// Desktop notifications for new inbox mail while the window is not focused:
// the store hands over the Inbox's first page after every load and refresh;
// arrivals the user has not seen are gathered into one burst and shown through
// the host's `show_notification`; a click on it comes back as
// `notification-activated` and opens the thread.

import type { Invoke, Listen } from "../bridge/commands";
import { createSeenInbox, noticeFor, type SeenInbox } from "./newMail";
import type { ThreadSummary } from "./threadRows";

/** A burst ends this long after its last arrival... */
export const BURST_QUIET_MS = 1_500;
/** ...or this long after its first, whichever comes first. */
export const BURST_LONGEST_MS = 5_000;

export interface NewMailNotifierDeps {
  invoke: Invoke;
  listen: Listen;
  /** The user's "Notifications" setting. */
  enabled: () => boolean;
  /** Whether the window has the focus, so the user sees the list. */
  focused: () => boolean;
  /** Where the window's focus events come from. */
  window?: EventTarget;
  /** A click on a notification: the thread to open, or null for the inbox. */
  onActivate: (threadId: string | null) => void;
  now?: () => number;
}

export interface NewMailNotifier {
  /** Whether the store should read the Inbox for it while another label is shown. */
  wanted(): boolean;
  /** The Inbox's first page as a load or refresh found it; the first one is what was there at start. */
  inboxRows(rows: readonly ThreadSummary[]): void;
  dispose(): void;
}

export function createNewMailNotifier(deps: NewMailNotifierDeps): NewMailNotifier {
  const now = deps.now ?? Date.now;
  let seen: SeenInbox | undefined;
  // The rows last marked seen: the same rows again (a refresh that changed nothing) hold no arrival.
  let lastRows: readonly ThreadSummary[] | undefined;
  let burst: ThreadSummary[] = [];
  let burstStarted = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;
  let unsubscribe: (() => void) | undefined;

  function dropBurst(): void {
    burst = [];
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  }

  function flush(): void {
    timer = undefined;
    const notice = noticeFor(burst);
    burst = [];
    if (notice === undefined || disposed || deps.focused() || !deps.enabled()) return;
    deps.invoke("show_notification", notice).catch(() => {});
  }

  function inboxRows(rows: readonly ThreadSummary[]): void {
    if (disposed || rows === lastRows) return;
    lastRows = rows;
    if (seen === undefined) {
      // What the inbox held at start was there before the user looked: no notice.
      seen = createSeenInbox();
      seen.see(rows);
      return;
    }
    const arrivals = seen.see(rows);
    // Mail that arrives while the user looks at the window is seen there.
    if (arrivals.length === 0 || deps.focused() || !deps.enabled()) return;
    if (burst.length === 0) burstStarted = now();
    // A thread that gained another message during the burst stays one entry, newest last.
    const fresh = new Set(arrivals.map((row) => row.id));
    burst = [...burst.filter((row) => !fresh.has(row.id)), ...arrivals];
    if (timer !== undefined) clearTimeout(timer);
    const wait = Math.max(0, Math.min(BURST_QUIET_MS, burstStarted + BURST_LONGEST_MS - now()));
    timer = setTimeout(flush, wait);
  }

  // Back at the window, the user sees the new rows themselves.
  const onFocus = () => dropBurst();
  deps.window?.addEventListener("focus", onFocus);

  deps
    .listen("notification-activated", (event) => {
      if (!disposed) deps.onActivate(event.payload.threadId);
    })
    .then(
      (stop) => {
        if (disposed) stop();
        else unsubscribe = stop;
      },
      () => {},
    );

  return {
    wanted: () => !disposed && deps.enabled() && !deps.focused(),
    inboxRows,
    dispose() {
      if (disposed) return;
      disposed = true;
      dropBurst();
      deps.window?.removeEventListener("focus", onFocus);
      unsubscribe?.();
      unsubscribe = undefined;
    },
  };
}
