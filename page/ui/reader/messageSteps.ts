// `n` and `p` in the reader: the message area scrolls to the top of the next
// or the previous message on screen, as Gmail moves between the messages of a
// conversation. Every message is shown whole, so there is nothing to expand.

// Measured boxes come in fractions of a pixel; a top this close counts as reached.
const SLACK_PX = 2;

export type MessageStep = "next" | "previous";

/**
 * Where the area's scroll top goes, given each message's top in the area's
 * content in screen order: the first message below the view's top edge (as far
 * as the area scrolls), or the last one above it. Unchanged when there is none.
 */
export function messageStepTop(step: MessageStep, top: number, messageTops: readonly number[], maxTop: number): number {
  if (step === "next") {
    const next = messageTops.find((messageTop) => messageTop > top + SLACK_PX);
    return next === undefined ? top : Math.min(next, maxTop);
  }
  const previous = messageTops.filter((messageTop) => messageTop < top - SLACK_PX).at(-1);
  return previous === undefined ? top : Math.max(0, previous);
}

export function stepReaderMessage(area: HTMLElement, step: MessageStep): void {
  const viewTop = area.getBoundingClientRect().top + area.clientTop;
  const tops = [...area.querySelectorAll(".message-view")].map(
    (message) => message.getBoundingClientRect().top - viewTop + area.scrollTop,
  );
  area.scrollTop = messageStepTop(step, area.scrollTop, tops, Math.max(0, area.scrollHeight - area.clientHeight));
}
