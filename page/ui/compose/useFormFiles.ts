// The compose form's files: those it opened with, those added from the file
// chooser, a drop or the clipboard (read one batch at a time, in order), and
// the texts of the files that could not be added.
import { useRef, useState } from "preact/hooks";
import { addFiles, removeAttachment, type FileToAdd, type FormAttachment } from "../../data/composeFiles";

export interface FormFiles {
  files: readonly FormAttachment[];
  errors: readonly string[];
  add: (files: Iterable<File>) => void;
  remove: (index: number) => void;
  /** The files now, or once every addition under way has been read when one is. */
  settled: () => readonly FormAttachment[] | Promise<readonly FormAttachment[]>;
  /** Counts the additions that left a file out, so a send waiting on them can tell. */
  refusals: () => number;
}

export function fileToAdd(file: File): FileToAdd {
  return { name: file.name, size: file.size, type: file.type, read: () => file.arrayBuffer() };
}

export function useFormFiles(initial: readonly FormAttachment[], mounted: { current: boolean }): FormFiles {
  const [files, setFiles] = useState<readonly FormAttachment[]>(initial);
  const [errors, setErrors] = useState<readonly string[]>([]);
  const current = useRef(files);
  const adding = useRef<Promise<void>>(Promise.resolve());
  const reading = useRef(0);
  const refused = useRef(0);

  const commit = (next: readonly FormAttachment[]) => {
    current.current = next;
    setFiles(next);
  };

  return {
    files,
    errors,
    add(chosen) {
      // Taken now: a file input's list is emptied for the next choice.
      const batch = [...chosen].map(fileToAdd);
      if (batch.length === 0) return;
      reading.current++;
      adding.current = adding.current.then(async () => {
        const before = current.current;
        const { attachments, errors: left } = await addFiles(before, batch);
        reading.current--;
        if (left.length > 0) refused.current++;
        if (!mounted.current) return;
        // Files removed while these were read stay removed.
        commit([...current.current, ...attachments.slice(before.length)]);
        setErrors(left);
      });
    },
    remove(index) {
      commit(removeAttachment(current.current, index));
      setErrors([]);
    },
    settled: () => (reading.current === 0 ? current.current : adding.current.then(() => current.current)),
    refusals: () => refused.current,
  };
}
