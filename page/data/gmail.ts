// The Gmail resources as the page reads them. Only the fields the page uses
// are listed; everything else the service sends is ignored.

export interface GmailHeader {
  name: string;
  value: string;
}

export interface GmailPartBody {
  /** Content bytes in base64url, free of any transfer encoding. */
  data?: string;
  size?: number;
  attachmentId?: string;
}

export interface GmailMessagePart {
  partId?: string;
  mimeType?: string;
  filename?: string;
  headers?: GmailHeader[];
  body?: GmailPartBody;
  parts?: GmailMessagePart[];
}

export interface GmailMessage {
  id: string;
  threadId?: string;
  labelIds?: string[];
  snippet?: string;
  /** Milliseconds since the epoch, as decimal digits. */
  internalDate?: string;
  /** The message's size in bytes, as the service estimates it. */
  sizeEstimate?: number;
  payload?: GmailMessagePart;
}

export interface GmailThread {
  id: string;
  snippet?: string;
  historyId?: string;
  /** Oldest first. */
  messages?: GmailMessage[];
}

export interface GmailThreadStub {
  id: string;
  snippet?: string;
  historyId?: string;
}

export interface GmailThreadList {
  threads?: GmailThreadStub[];
  nextPageToken?: string;
  resultSizeEstimate?: number;
}

export interface GmailLabel {
  id: string;
  name: string;
  /** "user" for labels the user made; other values for system labels. */
  type?: string;
  /** Only in a label fetched by id (labels.get), not in the list. */
  threadsUnread?: number;
  threadsTotal?: number;
}

export interface UserProfile {
  email: string;
  name: string;
  picture: string;
}
