// The form for a new message. Its fields live only while it shows; the
// mailbox view decides when it shows and keeps the dirty flag it reports.
import "./compose.css";
import { useEffect, useRef, useState } from "preact/hooks";
import type { UserProfile } from "../../data/gmail";
import { formKeyHandler } from "../keymap";
import { isBlank, sendErrorText } from "./formText";

export interface ComposeFormProps {
  /** Completes when the message has gone; fails with the error otherwise. */
  onSend: (to: string, subject: string, body: string) => Promise<void>;
  onDiscard: () => void;
  profile: UserProfile | null | undefined;
  onDirtyChange?: (dirty: boolean) => void;
}

export function ComposeForm({ onSend, onDiscard, profile, onDirtyChange }: ComposeFormProps) {
  const [to, setTo] = useState("");
  const [subject, setSubject] = useState("");
  const [body, setBody] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const toField = useRef<HTMLInputElement>(null);
  const inFlight = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    toField.current?.focus();
    return () => {
      mounted.current = false;
    };
  }, []);

  const dirty = !isBlank(to) || !isBlank(subject) || !isBlank(body);
  useEffect(() => {
    onDirtyChange?.(dirty);
  }, [to, subject, body]);

  const send = async () => {
    if (isBlank(to) || sending || inFlight.current) return;
    inFlight.current = true;
    setSending(true);
    setError(undefined);
    try {
      await onSend(to, subject, body);
    } catch (failure) {
      if (mounted.current) setError(sendErrorText(failure));
    } finally {
      inFlight.current = false;
      if (mounted.current) setSending(false);
    }
  };

  const onKeyDown = formKeyHandler("compose", { discardCompose: onDiscard, send: () => void send() });

  const valueOf = (event: Event) => (event.currentTarget as HTMLInputElement | HTMLTextAreaElement).value;

  return (
    <div class="compose-form" onKeyDown={onKeyDown}>
      <div class="compose-header">
        <h2>New Message</h2>
        <button type="button" class="compose-discard" onClick={onDiscard}>
          Discard
        </button>
      </div>
      <div class="compose-body">
        {profile && (
          <div class="compose-from">
            From: {profile.name} &lt;{profile.email}&gt;
          </div>
        )}
        <input
          ref={toField}
          class="compose-field"
          type="text"
          placeholder="To"
          value={to}
          onInput={(event) => setTo(valueOf(event))}
        />
        <input
          class="compose-field"
          type="text"
          placeholder="Subject"
          value={subject}
          onInput={(event) => setSubject(valueOf(event))}
        />
        <textarea
          class="compose-field compose-text"
          placeholder="Write your message..."
          value={body}
          onInput={(event) => setBody(valueOf(event))}
        />
        {error ? <div class="compose-error">{error}</div> : null}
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
