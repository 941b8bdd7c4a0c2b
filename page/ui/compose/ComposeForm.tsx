// The form for a new message. Its fields live only while it shows; the
// mailbox view decides when it shows and keeps the dirty flag it reports.
import "./compose.css";
import { useEffect, useRef, useState } from "preact/hooks";
import { tabToSend } from "./tabToSend";
import type { UserProfile } from "../../data/gmail";
import { formKeyHandler } from "../keymap";
import { useClaimField } from "../keyField";
import type { Copies } from "../../data/messages";
import type { ComposeFields } from "../../data/forward";
import type { DraftState } from "../../data/draftSaver";
import type { ComposeMessage } from "../../data/draftAttachments";
import { limitErrors, MAX_ATTACHMENT_BYTES, totalSize, type FormAttachment } from "../../data/composeFiles";
import { isBlank, sendErrorText } from "./formText";
import { AttachmentChips } from "./AttachmentChips";
import { useFormFiles } from "./useFormFiles";
import { carriesFiles, pastedFiles } from "./fileTransfer";
import { addressProblem } from "../../data/addressBook";
import type { Address } from "../../data/mime/addresses";
import { AddressField } from "./AddressField";

export interface ComposeFormProps {
  /** Completes when the message has gone; fails with the error otherwise. `copies` only when Cc or Bcc shows, `files` only when there are some. */
  onSend: (to: string, subject: string, body: string, copies?: Copies, files?: readonly FormAttachment[]) => Promise<void>;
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
  onContentChange?: (message: ComposeMessage) => void;
  /** The draft's state, shown under the text. */
  draftStatus?: DraftState | null;
  /** The Discard button: the draft goes too. Escape runs `onDiscard`. */
  onDelete?: () => void;
  /** Why the message could not be sent, when the form was put back after the undo-send wait. */
  initialError?: string;
  /** Hears the form's file chooser while the form shows, and null when it goes (for the palette). */
  onAttachReady?: (open: (() => void) | null) => void;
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
  const fileInput = useRef<HTMLInputElement>(null);
  const attachButton = useRef<HTMLButtonElement>(null);
  const sendButton = useRef<HTMLButtonElement>(null);
  const formElement = useRef<HTMLDivElement>(null);
  const inFlight = useRef(false);
  const mounted = useRef(true);
  const attachments = useFormFiles(initial?.attachments ?? [], mounted);
  const files = attachments.files;
  const [dropping, setDropping] = useState(false);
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
    props.onAttachReady?.(() => fileInput.current?.click());
    return () => {
      mounted.current = false;
      props.onAttachReady?.(null);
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

  const dirty = !isBlank(to) || !isBlank(cc) || !isBlank(bcc) || !isBlank(subject) || !isBlank(body) || files.length > 0;
  const first = useRef(true);
  useEffect(() => {
    onDirtyChange?.(dirty);
    // The fields a form opens with are not a change of the user's.
    if (first.current) {
      first.current = false;
      return;
    }
    props.onContentChange?.({
      to,
      subject,
      text: body,
      ...(showCc ? { cc } : {}),
      ...(showBcc ? { bcc } : {}),
      ...(files.length > 0 ? { files } : {}),
    });
  }, [to, cc, bcc, subject, body, files]);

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
      // A file still being read goes with the message; one that could not be
      // added after all holds the send, its error in view, instead of going
      // without it.
      const refusalsBefore = attachments.refusals();
      const pending = attachments.settled();
      const sent = pending instanceof Promise ? await pending : pending;
      if (attachments.refusals() !== refusalsBefore) return;
      // Files a forward or a draft brought past Gmail's limit are named below until removed.
      if (totalSize(sent) > MAX_ATTACHMENT_BYTES) return;
      const copies = showCopies ? { cc: showCc ? cc : "", bcc: showBcc ? bcc : "" } : undefined;
      await (sent.length > 0 ? onSend(to, subject, body, copies, sent) : copies ? onSend(to, subject, body, copies) : onSend(to, subject, body));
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

  const onFilesChosen = (event: Event) => {
    const input = event.currentTarget as HTMLInputElement;
    attachments.add(input.files ?? []);
    // Choosing the same file again is a change too.
    input.value = "";
  };
  const onDragOver = (event: DragEvent) => {
    if (!carriesFiles(event.dataTransfer)) return;
    event.preventDefault();
    event.dataTransfer!.dropEffect = "copy";
    setDropping(true);
  };
  const onDragLeave = (event: DragEvent) => {
    const into = event.relatedTarget as Node | null;
    if (!into || !(event.currentTarget as Node).contains(into)) setDropping(false);
  };
  const onDrop = (event: DragEvent) => {
    setDropping(false);
    if (!carriesFiles(event.dataTransfer)) return;
    event.preventDefault();
    attachments.add(event.dataTransfer!.files);
  };
  // Bound by hand: the drag events have no "on" property in every DOM the form runs in.
  const dragHandlers = useRef({ onDragOver, onDragLeave, onDrop });
  dragHandlers.current = { onDragOver, onDragLeave, onDrop };
  useEffect(() => {
    const element = formElement.current;
    if (!element) return;
    const over = (event: Event) => dragHandlers.current.onDragOver(event as DragEvent);
    const leave = (event: Event) => dragHandlers.current.onDragLeave(event as DragEvent);
    const drop = (event: Event) => dragHandlers.current.onDrop(event as DragEvent);
    element.addEventListener("dragover", over);
    element.addEventListener("dragleave", leave);
    element.addEventListener("drop", drop);
    return () => {
      element.removeEventListener("dragover", over);
      element.removeEventListener("dragleave", leave);
      element.removeEventListener("drop", drop);
    };
  }, []);
  const onPaste = (event: ClipboardEvent) => {
    const pasted = pastedFiles(event.clipboardData);
    if (pasted.length === 0) return;
    event.preventDefault();
    attachments.add(pasted);
  };

  return (
    <div
      class={dropping ? "compose-form compose-dropping" : "compose-form"}
      role="form"
      aria-label="New Message"
      ref={formElement}
      onKeyDown={onKeyDown}
      onPaste={onPaste}
    >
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
          onKeyDown={(event) => tabToSend(event, sendButton.current)}
        />
        <AttachmentChips attachments={files} onRemove={attachments.remove} focusAfterLast={() => attachButton.current?.focus()} />
        {[...limitErrors(files), ...attachments.errors].map((text, index) => (
          // Two files of one name refused give one text twice.
          <div key={index} class="compose-error" role="alert">
            {text}
          </div>
        ))}
        {error ? <div class="compose-error">{error}</div> : null}
        {draftText(props.draftStatus) ? (
          <div class={props.draftStatus?.error !== undefined ? "compose-draft-status compose-error" : "compose-draft-status"} role="status">
            {draftText(props.draftStatus)}
          </div>
        ) : null}
        <div class="compose-actions">
          <button ref={attachButton} type="button" class="compose-attach" onClick={() => fileInput.current?.click()}>
            Attach files
          </button>
          <input ref={fileInput} class="compose-file-input" type="file" multiple tabIndex={-1} aria-hidden="true" onChange={onFilesChosen} />
          <button
            ref={sendButton}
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
