// What the page's views need from the world, handed down from the page entry so
// that tests can pass doubles without mocking modules.
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { Invoke, Listen } from "../bridge/commands";
import type { SearchRow } from "../data/search";
import type { FirstScreenStorage } from "../data/firstScreenCache";
import type { InboxObserver, ThreadListStore } from "../data/threadListStore";
import type { SettingsDeps } from "./settingsStore";
import type { CryptoSource } from "./pkce";
import type { MailboxViews } from "./mailboxViews";

/** The thread list store, or a double of it in tests. */
export type MailboxStore = ThreadListStore;

export interface PageServices extends SettingsDeps {
  invoke: Invoke;
  listen: Listen;
  crypto: CryptoSource;
  /** The web view's local storage: settings and the Inbox's first screen. */
  storage: FirstScreenStorage | null;
  /**
   * Makes the thread list store of one signed-in session; `onLogout` is its
   * sign-out callback, `onSessionExpired` ends a session whose tokens Google
   * rejects, `inboxObserver` hears of the Inbox's first page.
   */
  createThreadListStore: (
    onLogout: () => void | Promise<void>,
    onSessionExpired: () => void,
    inboxObserver?: InboxObserver,
  ) => MailboxStore;
  /** Runs one search with the store's mail client options; rejects with the reason it failed. */
  search: (query: string) => Promise<SearchRow[]>;
  confirm: (message: string) => boolean;
  /** Whether the window has the focus now (new mail is then seen on screen, not announced). */
  windowFocused: () => boolean;
  /** Where the window's focus events come from. */
  focusEvents?: EventTarget;
  /** The views other parts of the page plug into the signed-in screen. */
  views: MailboxViews;
}

export const ServicesContext = createContext<PageServices | null>(null);

export function useServices(): PageServices {
  const services = useContext(ServicesContext);
  if (services === null) throw new Error("page services are not provided");
  return services;
}
