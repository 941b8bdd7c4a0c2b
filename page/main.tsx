import { render } from "preact";
import "./styles.css";
import "./ui/views.css";
import { releaseEarlyKeys } from "./boot/earlyKeys";
import { invoke, listen } from "./bridge/invoke";
import { pageConfig } from "./config";
import { handedFetch, takeHandedAnswers } from "./data/handedAnswers";
import type { FetchLike, MailClientOptions } from "./data/mailClient";
import { runSearch } from "./data/search";
import { createThreadListStore, type ThreadListStore } from "./data/threadListStore";
import { SignInGate } from "./ui/Gate";
import { MAILBOX_VIEWS } from "./ui/mailboxViews";
import { ServicesContext, type PageServices } from "./ui/services";
import { loadSettings } from "./ui/settingsStore";
import { DEFAULT_ZOOM, zoomLevel } from "./ui/zoom";
import { guardFileDrops } from "./ui/fileDropGuard";

function storageOrNull(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// The store and the search talk to the same endpoints (pageConfig() when no base is given).
const mailClient: MailClientOptions = {};

// Asked for before anything renders: the host fetched the Inbox's first page
// while the page loaded, and the first store's first load reads it from there.
const network: FetchLike = (input, init) => globalThis.fetch(input, init);
let firstStoreFetch: FetchLike | undefined = handedFetch(takeHandedAnswers(invoke), pageConfig().gmailBase, network);
function takeFirstStoreFetch(): Pick<MailClientOptions, "fetch"> {
  const fetch = firstStoreFetch;
  firstStoreFetch = undefined;
  return fetch ? { fetch } : {};
}

const storage = storageOrNull();
const applyZoom = (percent: number) => void invoke("set_zoom_level", { percent }).catch(() => undefined);
// The stored zoom holds from the first screen on, the sign-in screen too.
const startZoom = zoomLevel(loadSettings(storage).zoom);
if (startZoom !== DEFAULT_ZOOM) applyZoom(startZoom);

// The store of the signed-in session: a search result's metadata tells it what the thread holds.
let searchedInto: ThreadListStore | undefined;
const services: PageServices = {
  invoke,
  listen,
  crypto: window.crypto,
  storage,
  applyZoom,
  matchMedia: (query) => window.matchMedia(query),
  root: document.documentElement,
  confirm: (message) => window.confirm(message),
  windowFocused: () => document.hasFocus(),
  focusEvents: window,
  createThreadListStore: (onLogout, onSessionExpired, inboxObserver) =>
    (searchedInto = createThreadListStore({ invoke, listen, onSignOut: onLogout, onSessionExpired, inboxObserver, storage, ...mailClient, ...takeFirstStoreFetch() })),
  search: (query) => runSearch(query, { getAccessToken: () => invoke("get_access_token"), onThread: (thread) => searchedInto?.learnThread(thread), ...mailClient }),
  views: MAILBOX_VIEWS,
};

// Over the stored first screen when the document's first script drew one: the
// render takes its elements over in place, in one task, so nothing flickers.
render(
  <ServicesContext.Provider value={services}>
    <SignInGate />
  </ServicesContext.Provider>,
  document.getElementById("root")!,
);
guardFileDrops(window);
// The key handling is bound now: the keys typed since the document started are its.
releaseEarlyKeys(window);
