// The form for a new message. Its fields live only while it shows; the
// mailbox view decides when it shows and keeps the dirty flag it reports.
import "./compose.css";
import { useEffect, useRef, useState } from "preact/hooks";
import type { UserProfile } from "../../data/gmail";
import { formKeyHandler } from "../keymap";
import { useClaimField } from "../keyField";
import type { Copies } from "../../data/messages";
import type { ComposeFields } from "../../data/forward";
import type { DraftState } from "../../data/draftSaver";
import type { OutgoingMessage } from "../../data/mime/outgoingMessage";
import { attachmentBadge, formatFileSize } from "../../data/mime/attachmentLabels";
import { isBlank, sendErrorText } from "./formText";
import { addressProblem } from "../../data/addressBook";
import type { Address } from "../../data/mime/addresses";
import { AddressField } from "./AddressField";

export interface ComposeFormProps {
  /** Completes when the message has gone; fails with the error otherwise. `copies` only when Cc or Bcc shows. */
  onSend: (to: string, subject: string, body: string, copies?: Copies) => Promise<void>;
  onDiscard: () => void;
  profile: UserProfile | null | undefined;
  onDirtyChange?: (dirty: boolean) => void;
  /** Fields filled in from a mailto: link or a forward; Cc and Bcc show when they name copies. */
  initial?: ComposeFields;
  /** Addresses to suggest in the recipient fields, asked for when one is first focused. */
  knownAddresses?: () => Promise<ReadonlyMap<string, Address>>;
  /** The user's own addresses, never suggested. */
  ownAddresses?: readonly string[];
  /** Hears every change of the fields, for the draft. */
  onContentChange?: (message: OutgoingMessage) => void;
  /** The draft's state, shown under the text. */
  draftStatus?: DraftState | null;
  /** The Discard button: the draft goes too. Escape runs `onDiscard`. */
  onDelete?: () => void;
  /** Why the message could not be sent, when the form was put back after the undo-send wait. */
  initialError?: string;
}

function draftText(status: DraftState | null | undefined): string | undefined {
  if (!status) return undefined;
  if (status.error !== undefined) return `Couldn't save the draft: ${status.error}`;
  if (status.saving) return "Saving…";
  return status.saved && status.draftId !== undefined ? "Draft saved" : undefined;
}

export function ComposeForm(props: ComposeFormProps) {
  const { onSend, onDiscard, profile, onDirtyChange, initial, knownAddresses, ownAddresses = [] } = props;
  const [to, setTo] = useState(initial?.to ?? "");
  const [cc, setCc] = useState(initial?.cc ?? "");
  const [bcc, setBcc] = useState(initial?.bcc ?? "");
  const [subject, setSubject] = useState(initial?.subject ?? "");
  const [body, setBody] = useState(initial?.body ?? "");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | undefined>(props.initialError);
  const toField = useRef<HTMLInputElement>(null);
  const subjectField = useRef<HTMLInputElement>(null);
  const bodyField = useRef<HTMLTextAreaElement>(null);
  const ccField = useRef<HTMLInputElement>(null);
  const bccField = useRef<HTMLInputElement>(null);
  const inFlight = useRef(false);
  const mounted = useRef(true);
  const [showCc, setShowCc] = useState(!isBlank(initial?.cc ?? "") || !isBlank(initial?.bcc ?? ""));
  const [showBcc, setShowBcc] = useState(showCc);
  const [focusNext, setFocusNext] = useState<"Cc" | "Bcc" | undefined>(undefined);
  const [book, setBook] = useState<ReadonlyMap<string, Address> | undefined>(undefined);
  const [invalidField, setInvalidField] = useState<"To" | "Cc" | "Bcc" | undefined>(undefined);
  const asked = useRef(false);
  const showCopies = showCc || showBcc;

  // A link that names the recipient leaves the first empty field to type in; it goes to the
  // page's key owner, which focuses it as the form mounts, with any keys typed before.
  useClaimField("compose", () => (isBlank(to) ? toField : isBlank(subject) ? subjectField : bodyField).current);
  useEffect(() => {
    // A forward's text stands below the line the user writes on.
    bodyField.current?.setSelectionRange(0, 0);
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (focusNext === "Cc") ccField.current?.focus();
    if (focusNext === "Bcc") bccField.current?.focus();
    setFocusNext(undefined);
  }, [focusNext]);

  const revealCc = () => {
    setShowCc(true);
    setFocusNext("Cc");
  };
  const revealBcc = () => {
    setShowBcc(true);
    setFocusNext("Bcc");
  };

  const loadBook = () => {
    if (asked.current || !knownAddresses) return;
    asked.current = true;
    knownAddresses().then(
      (answer) => mounted.current && setBook(answer),
      () => {},
    );
  };

  const dirty = !isBlank(to) || !isBlank(cc) || !isBlank(bcc) || !isBlank(subject) || !isBlank(body);
  const first = useRef(true);
  useEffect(() => {
    onDirtyChange?.(dirty);
    // The fields a form opens with are not a change of the user's.
    if (first.current) {
      first.current = false;
      return;
    }
    props.onContentChange?.({ to, subject, text: body, ...(showCc ? { cc } : {}), ...(showBcc ? { bcc } : {}) });
  }, [to, cc, bcc, subject, body]);

  const send = async () => {
    if (isBlank(to) || sending || inFlight.current) return;
    const fields: ["To" | "Cc" | "Bcc", string][] = [["To", to], ["Cc", showCc ? cc : ""], ["Bcc", showBcc ? bcc : ""]];
    for (const [name, value] of fields) {
      const problem = addressProblem(value);
      if (problem !== undefined) {
        setError(problem);
        setInvalidField(name);
        return;
      }
    }
    setInvalidField(undefined);
    inFlight.current = true;
    setSending(true);
    setError(undefined);
    try {
      await (showCopies ? onSend(to, subject, body, { cc: showCc ? cc : "", bcc: showBcc ? bcc : "" }) : onSend(to, subject, body));
    } catch (failure) {
      if (mounted.current) setError(sendErrorText(failure));
    } finally {
      inFlight.current = false;
      if (mounted.current) setSending(false);
    }
  };

  const onKeyDown = formKeyHandler("compose", {
    discardCompose: onDiscard,
    send: () => void send(),
    showCc: revealCc,
    showBcc: revealBcc,
  });

  const valueOf = (event: Event) => (event.currentTarget as HTMLInputElement | HTMLTextAreaElement).value;

  return (
    <div class="compose-form" role="form" aria-label="New Message" onKeyDown={onKeyDown}>
      <div class="compose-header">
        <h2>New Message</h2>
        <button type="button" class="compose-discard" onClick={props.onDelete ?? onDiscard}>
          Discard
        </button>
      </div>
      <div class="compose-body">
        {profile && (
          <div class="compose-from">
            From: {profile.name} &lt;{profile.email}&gt;
          </div>
        )}
        <div class="compose-recipients">
          <AddressField
            label="To"
            value={to}
            onChange={setTo}
            book={book}
            own={ownAddresses}
            invalid={invalidField === "To"}
            inputRef={toField}
            onFocus={loadBook}
          />
          {showCc ? null : (
            <button type="button" class="compose-copy-toggle" tabIndex={-1} aria-keyshortcuts="Control+Shift+C" onClick={revealCc}>
              Cc
            </button>
          )}
          {showBcc ? null : (
            <button type="button" class="compose-copy-toggle" tabIndex={-1} aria-keyshortcuts="Control+Shift+B" onClick={revealBcc}>
              Bcc
            </button>
          )}
        </div>
        {showCc ? (
          <AddressField
            label="Cc"
            value={cc}
            onChange={setCc}
            book={book}
            own={ownAddresses}
            invalid={invalidField === "Cc"}
            inputRef={ccField}
            onFocus={loadBook}
          />
        ) : null}
        {showBcc ? (
          <AddressField
            label="Bcc"
            value={bcc}
            onChange={setBcc}
            book={book}
            own={ownAddresses}
            invalid={invalidField === "Bcc"}
            inputRef={bccField}
            onFocus={loadBook}
          />
        ) : null}
        <input
          ref={subjectField}
          class="compose-field"
          type="text"
          placeholder="Subject"
          aria-label="Subject"
          value={subject}
          onInput={(event) => setSubject(valueOf(event))}
        />
        <textarea
          ref={bodyField}
          class="compose-field compose-text"
          placeholder="Write your message..."
          aria-label="Message"
          value={body}
          onInput={(event) => setBody(valueOf(event))}
        />
        {initial?.attachments && initial.attachments.length > 0 ? (
          <ul class="compose-attachments" aria-label="Attachments">
            {initial.attachments.map((attachment, index) => (
              <li key={index} class="compose-attachment">
                <span class="compose-attachment-badge">{attachmentBadge(attachment.mimeType, attachment.fileName)}</span>
                <span class="compose-attachment-name">{attachment.fileName}</span>
                <span class="compose-attachment-size">{formatFileSize(attachment.size)}</span>
              </li>
            ))}
          </ul>
        ) : null}
        {error ? <div class="compose-error">{error}</div> : null}
        {draftText(props.draftStatus) ? (
          <div class={props.draftStatus?.error !== undefined ? "compose-draft-status compose-error" : "compose-draft-status"} role="status">
            {draftText(props.draftStatus)}
          </div>
        ) : null}
        <div class="compose-actions">
          <button
            type="button"
            class={sending ? "compose-send sending" : "compose-send"}
            disabled={isBlank(to) || sending}
            style={{ opacity: isBlank(to) ? 0.5 : 1 }}
            onClick={() => void send()}
          >
            {sending ? "Sending..." : "Send"}
          </button>
        </div>
      </div>
    </div>
  );
}
