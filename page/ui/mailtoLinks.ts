// mailto: links the desktop hands to the program. The host keeps the last one
// until the page takes it, so a link that came while the user was signed out
// (or before the signed-in screen was up) opens once the screen is there.
import type { Invoke, Listen } from "../bridge/commands";
import { parseMailto, type MailtoFields } from "../data/mailto";

export interface MailtoLinkDeps {
  invoke: Invoke;
  listen: Listen;
}

/** Calls `onLink` with each link's fields, the waiting one first; the returned operation stops. */
export function watchMailtoLinks({ invoke, listen }: MailtoLinkDeps, onLink: (fields: MailtoFields) => void): () => void {
  let stopped = false;
  let unlisten: (() => void) | undefined;
  const take = async () => {
    try {
      const link = await invoke("take_mailto_link");
      const fields = typeof link === "string" ? parseMailto(link) : null;
      if (fields && !stopped) onLink(fields);
    } catch {
      // A host without links to give: nothing to open.
    }
  };
  void listen("mailto-link", () => void take()).then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
      // Taken after subscribing, so a link that arrives in between is not missed.
      void take();
    },
    () => void take(),
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}
