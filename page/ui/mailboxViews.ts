// The views other parts of the page plug into the signed-in screen. A view that
// is not listed in MAILBOX_VIEWS is left out of the screen, and so are the keys,
// buttons and operations that would open it.
import type { ComponentType } from "preact";
import { CommandPalette, type CommandPaletteProps } from "./palette/CommandPalette";
import { SearchOverlay, type SearchOverlayProps } from "./search/SearchOverlay";
import { SettingsView, type SettingsViewProps } from "./settingsView/SettingsView";
import { ThreadReader, type ThreadReaderProps } from "./reader/ThreadReader";
import { ComposeForm, type ComposeFormProps } from "./compose/ComposeForm";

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
