// The reader's status line: where the link under the pointer goes, or why it
// cannot be opened. Frames write it; the reader draws it at its foot.
import { createContext } from "preact";
import { useContext } from "preact/hooks";

export interface ReaderStatus {
  /** Shows `text`, or clears the line with null. */
  show(text: string | null): void;
}

const NO_STATUS: ReaderStatus = { show: () => {} };

export const ReaderStatusContext = createContext<ReaderStatus>(NO_STATUS);

export function useReaderStatus(): ReaderStatus {
  return useContext(ReaderStatusContext);
}
