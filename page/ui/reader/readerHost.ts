// What the reader asks of the host: opening a URL with the desktop's default
// handler, writing the clipboard, asking the user, and telling the host about
// the mail frames it is about to load. Tests provide doubles through the
// context; the page falls back to the bridge of its services.
import { createContext } from "preact";
import { useContext, useMemo } from "preact/hooks";
import type { Invoke } from "../../bridge/commands";
import { ServicesContext } from "../services";
import type { RemoteContent } from "./frameDocument";

export interface ReaderHost {
  /** Sends `open_url`; a refusal by the host rejects and changes nothing. */
  openUrl(url: string): Promise<unknown>;
  writeClipboard(text: string): Promise<void>;
  /** A yes-or-no question; true for yes. Absent: every question is answered no. */
  confirm?(message: string): boolean;
  /** True while the window has focus and the user has just acted in it. Absent: true. */
  userPresent?(): boolean;
  /**
   * Tells the host a mail frame is about to get its document, and whether its
   * remote content may load; resolves once the host has taken it in. Absent:
   * nothing to tell.
   */
  prepareFrame?(remote: RemoteContent): Promise<unknown>;
  /** The frame prepared with `remote` has gone or is getting another document. */
  releaseFrame?(remote: RemoteContent): void;
}

export const ReaderHostContext = createContext<ReaderHost | null>(null);

/**
 * Remote loads are let through by the host while at least one shown frame has
 * them allowed; the frame's own policy still holds for every other frame.
 */
function frameTracker(invoke: Invoke): Pick<ReaderHost, "prepareFrame" | "releaseFrame"> {
  let allowedFrames = 0;
  return {
    prepareFrame: (remote) => {
      if (remote === "allowed") allowedFrames++;
      return invoke("mail_frame_policy", { expectDocument: true, remoteLoads: allowedFrames > 0 });
    },
    releaseFrame: (remote) => {
      if (remote !== "allowed") return;
      allowedFrames = Math.max(0, allowedFrames - 1);
      if (allowedFrames === 0) invoke("mail_frame_policy", { expectDocument: false, remoteLoads: false }).catch(() => {});
    },
  };
}

const trackers = new WeakMap<Invoke, ReturnType<typeof frameTracker>>();

function trackerFor(invoke: Invoke): ReturnType<typeof frameTracker> {
  let tracker = trackers.get(invoke);
  if (!tracker) {
    tracker = frameTracker(invoke);
    trackers.set(invoke, tracker);
  }
  return tracker;
}

export function useReaderHost(): ReaderHost {
  const provided = useContext(ReaderHostContext);
  const services = useContext(ServicesContext);
  return useMemo<ReaderHost>(() => {
    if (provided) return provided;
    const invoke = services?.invoke;
    return {
      openUrl: (url) => (invoke ? invoke("open_url", { url }) : Promise.reject("the bridge is not available")),
      writeClipboard: (text) => navigator.clipboard.writeText(text),
      confirm: (message) => (services ? services.confirm(message) : false),
      userPresent: () => document.hasFocus() && (navigator.userActivation?.isActive ?? true),
      ...(invoke ? trackerFor(invoke) : {}),
    };
  }, [provided, services]);
}
