// What the reader asks of the host: opening a URL with the desktop's default
// handler and writing the clipboard. Tests provide doubles through the
// context; the page falls back to the bridge of its services.
import { createContext } from "preact";
import { useContext, useMemo } from "preact/hooks";
import { ServicesContext } from "../services";

export interface ReaderHost {
  /** Sends `open_url`; a refusal by the host rejects and changes nothing. */
  openUrl(url: string): Promise<unknown>;
  writeClipboard(text: string): Promise<void>;
}

export const ReaderHostContext = createContext<ReaderHost | null>(null);

export function useReaderHost(): ReaderHost {
  const provided = useContext(ReaderHostContext);
  const services = useContext(ServicesContext);
  return useMemo<ReaderHost>(() => {
    if (provided) return provided;
    return {
      openUrl: (url) =>
        services ? services.invoke("open_url", { url }) : Promise.reject("the bridge is not available"),
      writeClipboard: (text) => navigator.clipboard.writeText(text),
    };
  }, [provided, services]);
}
