// Undo and redo of the typing in the focused text field, through the engine's
// own edit history (each field keeps its edits; the keys are the page's to bind).

export type HistoryStep = "undo" | "redo";

/** Steps the focused text field's edits back or forward; with no text field focused it does nothing. */
export function stepFieldHistory(step: HistoryStep, doc: Document = document): boolean {
  const field = doc.activeElement;
  if (!(field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement)) return false;
  return doc.execCommand(step);
}
