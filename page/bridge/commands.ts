// The host's command and event table, as the page sends and reads it. Every
// wrapper and every test double derives its types from here.

export interface CommandArgs {
  is_authenticated: Record<string, never>;
  get_access_token: Record<string, never>;
  /** Refreshes even when the stored token still looks fresh; `rejectedToken` is the one Gmail refused. */
  refresh_access_token: { rejectedToken?: string };
  start_auth_flow: { codeVerifier: string; codeChallenge: string };
  exchange_code: { code: string; codeVerifier: string; redirectUri: string };
  get_client_id: Record<string, never>;
  logout: Record<string, never>;
  start_imap_idle: { email: string };
  stop_imap_idle: Record<string, never>;
  open_url: { url: string; with?: string };
  take_mailto_link: Record<string, never>;
  set_zoom_level: { percent: number };
  /** Shows the save dialog; the page learns a ticket for the chosen path, never the path. */
  choose_save_path: { fileName: string };
  /** Writes base64 or base64url bytes to the path behind a ticket, once. */
  save_attachment: { ticket: string; data: string };
  /** Opens a private copy of the bytes with the desktop's default application. */
  open_attachment: { fileName: string; data: string };
  /** Plain text only; the host refuses a title over 200 or a body over 1,000 characters. */
  show_notification: { title: string; body: string; threadId?: string };
  mail_frame_policy: { expectDocument: boolean; remoteLoads: boolean };
  /** The page holds work that must end before the process does (a message waiting to be sent). */
  hold_quit: Record<string, never>;
  /** That work is done; a quit waiting for it goes ahead. */
  release_quit: Record<string, never>;
  /** The page is still finishing for a waiting quit: its bound starts again. */
  extend_quit_wait: Record<string, never>;
  /** Calls a waiting quit off: the window shows again and the hold stays; a later close asks again. */
  resume_after_quit: Record<string, never>;
  /** The Inbox's first page as the host fetched it at start; once per process. */
  take_first_inbox: Record<string, never>;
}

export interface CommandResults {
  is_authenticated: boolean;
  get_access_token: string;
  refresh_access_token: string;
  start_auth_flow: null;
  exchange_code: null;
  get_client_id: string;
  logout: null;
  start_imap_idle: null;
  stop_imap_idle: null;
  open_url: null;
  /** The mailto: link handed to the program last and not taken yet, or null. */
  take_mailto_link: string | null;
  set_zoom_level: null;
  /** null when the user cancelled the dialog. */
  choose_save_path: SaveTicket | null;
  save_attachment: null;
  open_attachment: null;
  show_notification: null;
  mail_frame_policy: null;
  hold_quit: null;
  release_quit: null;
  extend_quit_wait: null;
  resume_after_quit: null;
  /** Raw answers, read by the page as its own (handedAnswers.ts checks their shape). */
  take_first_inbox: unknown;
}

export interface SaveTicket {
  ticket: string;
  /** The name the user gave the file in the dialog. */
  fileName: string;
}

export type CommandName = keyof CommandArgs;

export interface EventPayloads {
  "auth-complete": boolean;
  "mail-changed": null;
  /** A mailto: link is waiting for take_mailto_link. */
  "mailto-link": null;
  /** A click on a desktop notification; the thread to open, or null for the inbox. */
  "notification-activated": { threadId: string | null };
  /** The desktop's network came up (true) or went away (false). */
  "network-changed": boolean;
  /** The IMAP watcher found the grant revoked while refreshing its token. */
  "session-expired": null;
  /**
   * The window was closed (or the process told to end) while the page held the quit:
   * the window is hidden, and the process ends at release_quit, or 10 s after the request or the
   * last extend_quit_wait; resume_after_quit calls it off.
   */
  "quit-requested": null;
}

export type EventName = keyof EventPayloads;

export interface HostEvent<E extends EventName> {
  event: E;
  payload: EventPayloads[E];
  id: number;
}

/** Sends one command; rejects with the host's error text, a plain string. */
export type Invoke = <K extends CommandName>(name: K, args?: CommandArgs[K]) => Promise<CommandResults[K]>;

/** Subscribes to a host event; resolves to the unsubscribe operation. */
export type Listen = <E extends EventName>(
  event: E,
  handler: (event: HostEvent<E>) => void,
) => Promise<() => void>;
