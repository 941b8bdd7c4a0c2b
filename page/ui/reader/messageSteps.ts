// `n` and `p` in the reader: the message area scrolls to the top of the next
// or the previous message on screen, as Gmail moves between the messages of a
// conversation. Every message is shown whole, so there is nothing to expand.

// Measured boxes come in fractions of a pixel; a top this close counts as reached.
const SLACK_PX = 2;

export type MessageStep = "next" | "previous";

/**
 * Where the area's scroll top goes, given each message's top in the area's
 * content in screen order. The current message is the last one whose top the
 * view has reached (the first while the view is above them all, as over the
 * area's padding). n goes to the top of the one after it, as far as the area
 * scrolls; p to the current one's own top when it is scrolled into, else to the
 * one before it, else to the very top.
 */
export function messageStepTop(step: MessageStep, top: number, messageTops: readonly number[], maxTop: number): number {
  const current = Math.max(0, messageTops.filter((messageTop) => messageTop <= top + SLACK_PX).length - 1);
  if (step === "next") {
    const next = messageTops[current + 1];
    return next === undefined ? top : Math.min(next, maxTop);
  }
  const currentTop = messageTops[current];
  if (currentTop !== undefined && currentTop < top - SLACK_PX) return Math.max(0, currentTop);
  return Math.max(0, messageTops[current - 1] ?? 0);
}

export function stepReaderMessage(area: HTMLElement, step: MessageStep): void {
  const viewTop = area.getBoundingClientRect().top + area.clientTop;
  const tops = [...area.querySelectorAll(".message-view")].map(
    (message) => message.getBoundingClientRect().top - viewTop + area.scrollTop,
  );
  area.scrollTop = messageStepTop(step, area.scrollTop, tops, Math.max(0, area.scrollHeight - area.clientHeight));
}
