// The compose form's files as chips: each focusable, taken out with its ×
// button or with Delete / Backspace while it has the focus.
import { useRef } from "preact/hooks";
import type { FormAttachment } from "../../data/composeFiles";
import { attachmentBadge, formatFileSize } from "../../data/mime/attachmentLabels";

export interface AttachmentChipsProps {
  attachments: readonly FormAttachment[];
  onRemove: (index: number) => void;
  /** Where the focus goes when the last chip has gone. */
  focusAfterLast: () => void;
}

// Chips keep their element when one before them goes.
const keys = new WeakMap<FormAttachment, number>();
let lastKey = 0;
function keyOf(attachment: FormAttachment): number {
  let key = keys.get(attachment);
  if (key === undefined) keys.set(attachment, (key = ++lastKey));
  return key;
}

export function AttachmentChips({ attachments, onRemove, focusAfterLast }: AttachmentChipsProps) {
  const list = useRef<HTMLUListElement>(null);

  // The focus stays in the list: on the chip that takes the removed one's place, or the one before.
  const remove = (index: number) => {
    const focused = list.current?.contains(document.activeElement) ?? false;
    onRemove(index);
    if (!focused) return;
    requestAnimationFrame(() => {
      const chips = list.current?.querySelectorAll<HTMLElement>(".compose-attachment");
      const next = chips?.[Math.min(index, chips.length - 1)];
      if (next) next.focus();
      else focusAfterLast();
    });
  };

  const onKeyDown = (index: number) => (event: KeyboardEvent) => {
    if (event.key !== "Delete" && event.key !== "Backspace") return;
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    event.preventDefault();
    remove(index);
  };

  if (attachments.length === 0) return null;
  return (
    <ul ref={list} class="compose-attachments" aria-label="Attachments">
      {attachments.map((attachment, index) => (
        <li
          key={keyOf(attachment)}
          class="compose-attachment"
          tabIndex={0}
          aria-label={`${attachment.fileName}, ${formatFileSize(attachment.size)}`}
          aria-keyshortcuts="Delete"
          onKeyDown={onKeyDown(index)}
        >
          <span class="compose-attachment-badge">{attachmentBadge(attachment.mimeType, attachment.fileName)}</span>
          <span class="compose-attachment-name">{attachment.fileName}</span>
          <span class="compose-attachment-size">{formatFileSize(attachment.size)}</span>
          <button
            type="button"
            class="compose-attachment-remove"
            tabIndex={-1}
            aria-label={`Remove ${attachment.fileName}`}
            title="Remove"
            onClick={() => remove(index)}
          >
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}
