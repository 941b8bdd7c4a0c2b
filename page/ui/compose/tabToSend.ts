// Tab in the text of a message goes to its Send button, so Tab then Enter sends
// as in Gmail; the form's other buttons (attach, cancel, the quoted text) lie
// between them in the document. Shift+Tab, and Tab while Send is disabled, move
// as usual.
export function tabToSend(event: KeyboardEvent, send: HTMLButtonElement | null): void {
  if (event.key !== "Tab" || event.shiftKey || event.ctrlKey || event.metaKey || event.altKey) return;
  if (send === null || send.disabled) return;
  event.preventDefault();
  send.focus();
}
