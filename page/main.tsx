import { render } from "preact";
import "./styles.css";
import "./ui/views.css";
import { invoke, listen } from "./bridge/invoke";
import { createThreadListStore } from "./data/threadListStore";
import { SignInGate } from "./ui/Gate";
import { MAILBOX_VIEWS } from "./ui/mailboxViews";
import { ServicesContext, type PageServices } from "./ui/services";

function storageOrNull(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const services: PageServices = {
  invoke,
  listen,
  crypto: window.crypto,
  storage: storageOrNull(),
  matchMedia: (query) => window.matchMedia(query),
  root: document.documentElement,
  confirm: (message) => window.confirm(message),
  createThreadListStore: (onLogout) => createThreadListStore({ invoke, listen, onSignOut: onLogout }),
  views: MAILBOX_VIEWS,
};

render(
  <ServicesContext.Provider value={services}>
    <SignInGate />
  </ServicesContext.Provider>,
  document.getElementById("root")!,
);
