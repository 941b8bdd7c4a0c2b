// The user's choice about remote images in mail, as the settings record keeps
// it: "Ask" (the default) or "Always show", and the senders whose mail always
// shows them, by address. Mail in Spam never loads remote content.
import type { GmailMessage } from "../data/gmail";
import type { Settings } from "./settingsStore";
import type { RemoteContent } from "./reader/frameDocument";

export type RemoteImagesChoice = "ask" | "always";

export const REMOTE_IMAGES_FIELD = "remoteImages";
export const ALLOWED_SENDERS_FIELD = "allowedSenders";

/** Anything but a stored "always" asks. */
export function remoteImagesChoice(settings: Settings): RemoteImagesChoice {
  return settings[REMOTE_IMAGES_FIELD] === "always" ? "always" : "ask";
}

function normalAddress(email: string): string {
  return email.trim().toLowerCase();
}

/** The stored allowed senders; entries that are not addresses are left out. */
export function allowedSenders(settings: Settings): string[] {
  const stored = settings[ALLOWED_SENDERS_FIELD];
  if (!Array.isArray(stored)) return [];
  const addresses = stored.filter((entry): entry is string => typeof entry === "string" && entry.includes("@"));
  return [...new Set(addresses.map(normalAddress))];
}

export function withSenderAllowed(senders: readonly string[], email: string): string[] {
  const address = normalAddress(email);
  return senders.includes(address) ? [...senders] : [...senders, address];
}

export function withSenderRemoved(senders: readonly string[], email: string): string[] {
  const address = normalAddress(email);
  return senders.filter((entry) => entry !== address);
}

export function isSpam(message: GmailMessage): boolean {
  return message.labelIds?.includes("SPAM") ?? false;
}

export interface RemoteImagesPolicy {
  choice: RemoteImagesChoice;
  allowedSenders: readonly string[];
}

/**
 * Whether one message's remote content may load: never in Spam; otherwise
 * when the user always shows images, allowed its sender, or pressed "Show
 * images" for it.
 */
export function remoteContentFor(
  message: GmailMessage,
  senderEmail: string,
  policy: RemoteImagesPolicy,
  shownHere: boolean,
): RemoteContent {
  if (isSpam(message)) return "blocked";
  if (shownHere || policy.choice === "always") return "allowed";
  return policy.allowedSenders.includes(normalAddress(senderEmail)) ? "allowed" : "blocked";
}
