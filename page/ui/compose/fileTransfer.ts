// What a drag or a paste carries, as the compose form sees it.

/** The drag carries files (from the desktop), not text or a link. */
export function carriesFiles(transfer: DataTransfer | null): boolean {
  return transfer !== null && Array.from(transfer.types).includes("Files");
}

/**
 * The files of a paste that is only files, such as a screenshot. A paste that
 * has text too (a spreadsheet's cells come with a picture of them) pastes its
 * text, as the user expects from a text field.
 */
export function pastedFiles(clipboard: DataTransfer | null): File[] {
  if (clipboard === null || Array.from(clipboard.types).includes("text/plain")) return [];
  const fromItems = Array.from(clipboard.items ?? [])
    .filter((item) => item.kind === "file")
    .map((item) => item.getAsFile())
    .filter((file): file is File => file !== null);
  return fromItems.length > 0 ? fromItems : Array.from(clipboard.files ?? []);
}
