// The Message-ID a message being written carries from its first draft save to
// its send, so that the app can find out afterwards whether it went out
// (Gmail's search operator rfc822msgid:) when the answer to a send was lost.

/** A new `<random@domain>` id; the domain is the sender's when known. */
export function newMessageId(senderAddress?: string): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  const left = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  const domain = senderAddress?.split("@")[1]?.trim().toLowerCase();
  return `<${left}@${domain !== undefined && /^[a-z0-9.-]+$/.test(domain) && domain !== "" ? domain : "tarnwell.invalid"}>`;
}

/** The id as Gmail's rfc822msgid: operator takes it: without its angle brackets. */
export function searchableMessageId(messageId: string): string {
  return messageId.replace(/^<|>$/g, "");
}
