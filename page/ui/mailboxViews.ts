// The views other parts of the page plug into the signed-in screen. A view that
// is not listed in MAILBOX_VIEWS is left out of the screen, and so are the keys,
// buttons and operations that would open it.
import type { ComponentType } from "preact";
import type { GmailThread, UserProfile } from "../data/gmail";
import type { SendReply } from "../data/replyFields";
import type { Settings } from "./settingsStore";
import { CommandPalette } from "./palette/CommandPalette";
import { SearchOverlay } from "./search/SearchOverlay";
import { SettingsView } from "./settingsView/SettingsView";
import { ThreadReader } from "./reader/ThreadReader";
import { ComposeForm } from "./compose/ComposeForm";

export interface ThreadReaderProps {
  threadId: string;
  getThread: (threadId: string, force?: boolean) => Promise<GmailThread>;
  getCachedThread: (threadId: string) => GmailThread | undefined;
  sendReply: SendReply;
  onClose: () => void;
  onArchive: () => void;
  messageOrder: string;
}

export interface ComposeFormProps {
  /** Resolves once sent (the form then goes away); rejects with the store's error unchanged. */
  onSend: (to: string, subject: string, body: string) => Promise<void>;
  onDiscard: () => void;
  profile: UserProfile | null | undefined;
  onDirtyChange: (dirty: boolean) => void;
}

export interface SettingsViewProps {
  profile: UserProfile | null | undefined;
  settings: Settings;
  onUpdateSetting: (field: string, value: unknown) => void;
  onClose: () => void;
  onLogout: () => void;
}

export interface SearchOverlayProps {
  onSelect: (threadId: string) => void;
  onClose: () => void;
}

/** Handlers are absent when the view they lead to is not plugged in. */
export interface CommandPaletteProps {
  onNavigate: (labelId: string) => void;
  onSearch?: () => void;
  onSettings?: () => void;
  onCompose?: () => void;
  onToggleTheme: () => void;
  onClose: () => void;
}

export interface MailboxViews {
  ThreadReader?: ComponentType<ThreadReaderProps>;
  ComposeForm?: ComponentType<ComposeFormProps>;
  SettingsView?: ComponentType<SettingsViewProps>;
  SearchOverlay?: ComponentType<SearchOverlayProps>;
  CommandPalette?: ComponentType<CommandPaletteProps>;
}

export const MAILBOX_VIEWS: MailboxViews = {
  ThreadReader,
  ComposeForm,
  SearchOverlay,
  CommandPalette,
  SettingsView,
};
