// What the reader asks of the world for attachments and inline images: the
// bytes from the attachments endpoint, and the host's save dialog, save and
// open. Tests provide doubles through the context; the page falls back to a
// fresh token and mail client per fetch, and to the bridge.
import { createContext } from "preact";
import { useContext, useMemo } from "preact/hooks";
import type { SaveTicket } from "../../bridge/commands";
import { MailClient } from "../../data/mailClient";
import { ServicesContext } from "../services";

export interface AttachmentHost {
  /** Base64url bytes of a part held by reference; `onProgress` hears fractions 0..1. */
  fetchAttachment(messageId: string, attachmentId: string, size: number, onProgress?: (fraction: number) => void): Promise<string>;
  chooseSavePath(fileName: string): Promise<SaveTicket | null>;
  saveAttachment(ticket: string, data: string): Promise<void>;
  openAttachment(fileName: string, data: string): Promise<void>;
}

export const AttachmentHostContext = createContext<AttachmentHost | null>(null);

const NO_BRIDGE = "the bridge is not available";

export function useAttachmentHost(): AttachmentHost {
  const provided = useContext(AttachmentHostContext);
  const services = useContext(ServicesContext);
  return useMemo<AttachmentHost>(() => {
    if (provided) return provided;
    const invoke = services?.invoke;
    return {
      fetchAttachment: async (messageId, attachmentId, size, onProgress) => {
        if (!invoke) throw NO_BRIDGE;
        const client = new MailClient(await invoke("get_access_token"));
        return client.getAttachment(messageId, attachmentId, onProgress, size);
      },
      chooseSavePath: (fileName) => (invoke ? invoke("choose_save_path", { fileName }) : Promise.reject(NO_BRIDGE)),
      saveAttachment: async (ticket, data) => {
        if (!invoke) throw NO_BRIDGE;
        await invoke("save_attachment", { ticket, data });
      },
      openAttachment: async (fileName, data) => {
        if (!invoke) throw NO_BRIDGE;
        await invoke("open_attachment", { fileName, data });
      },
    };
  }, [provided, services]);
}
