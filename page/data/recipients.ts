// Who a reply, a reply to all and a forward go to. Pure: addresses are read
// from the messages' headers and compared without regard to case.
import type { GmailMessage } from "./gmail";
import { getHeader } from "./messages";
import { parseAddressList, type Address } from "./mime/addresses";
import { decodeEncodedWords } from "./mime/encodedWords";

/** The user's own addresses: the profile's and every send-as alias. */
export type OwnAddresses = readonly string[];

function normal(email: string): string {
  return email.trim().toLowerCase();
}

function addressesOf(value: string): Address[] {
  return parseAddressList(value)
    .filter((address) => address.email !== "")
    .map((address) => ({ name: decodeEncodedWords(address.name), email: address.email }));
}

export function isOwnAddress(email: string, own: OwnAddresses): boolean {
  const wanted = normal(email);
  return own.some((address) => normal(address) === wanted);
}

/** True when the message's From is one of the user's own addresses. */
export function isFromUser(message: GmailMessage, own: OwnAddresses): boolean {
  const from = addressesOf(getHeader(message, "From"))[0];
  return from !== undefined && isOwnAddress(from.email, own);
}

/**
 * The message a reply answers: the last one not from the user; when every
 * message is the user's, the last one.
 */
export function answeredMessage(messages: readonly GmailMessage[], own: OwnAddresses): GmailMessage | undefined {
  for (let i = messages.length - 1; i >= 0; i--) {
    if (!isFromUser(messages[i]!, own)) return messages[i];
  }
  return messages[messages.length - 1];
}

/** An address as a header value: the name quoted only when it holds a special character. */
export function formatAddress({ name, email }: Address): string {
  if (name === "" || name === email) return email;
  const phrase = /[()<>[\]:;@\\,."]/.test(name) ? `"${name.replace(/["\\]/g, "\\$&")}"` : name;
  return `${phrase} <${email}>`;
}

/** The addresses written back as one list, without the user's own and without repeats. */
function addressList(addresses: readonly Address[], own: OwnAddresses, seen: Set<string>): string {
  const kept: string[] = [];
  for (const address of addresses) {
    const key = normal(address.email);
    if (seen.has(key) || isOwnAddress(address.email, own)) continue;
    seen.add(key);
    kept.push(formatAddress(address));
  }
  return kept.join(", ");
}

function senderOf(message: GmailMessage): string {
  return getHeader(message, "Reply-To") || getHeader(message, "From");
}

/**
 * The To of a reply: the message's Reply-To, else its From; for the user's
 * own message, its To (the user wrote to them, the answer goes there again),
 * or back to the user when its To names nobody ("undisclosed-recipients:;").
 */
export function replyRecipient(message: GmailMessage, own: OwnAddresses = []): string {
  if (!isFromUser(message, own)) return senderOf(message);
  const to = getHeader(message, "To");
  return addressesOf(to).length > 0 ? to : getHeader(message, "From");
}

export interface ReplyAllRecipients {
  to: string;
  cc: string;
}

/**
 * Reply to all: To is the sender (Reply-To, else From) and the message's To,
 * Cc its Cc, the user's own addresses and repeats taken out. When nobody is
 * left in To the Cc moves up, and a note to self goes back to the user.
 */
export function replyAllRecipients(message: GmailMessage, own: OwnAddresses): ReplyAllRecipients {
  const seen = new Set<string>();
  const to = addressList([...addressesOf(senderOf(message)), ...addressesOf(getHeader(message, "To"))], own, seen);
  const cc = addressList(addressesOf(getHeader(message, "Cc")), own, seen);
  if (to !== "") return { to, cc };
  if (cc !== "") return { to: cc, cc: "" };
  return { to: replyRecipient(message, own), cc: "" };
}
