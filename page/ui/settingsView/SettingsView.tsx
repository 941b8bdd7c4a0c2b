import { KeyCap } from "../KeyCap";
import { initials } from "../labels";
import { shortcutReference } from "../commands/resolve";
import { notificationsEnabled, type Settings } from "../settingsStore";
import type { UserProfile } from "../../data/gmail";
import { DEFAULT_ZOOM, MAX_ZOOM, MIN_ZOOM, zoomIn, zoomLevel, zoomOut } from "../zoom";
import { ALLOWED_SENDERS_FIELD, REMOTE_IMAGES_FIELD, allowedSenders, remoteImagesChoice, withSenderRemoved } from "../remoteImages";
import { UNDO_SEND_FIELD, undoSendSeconds } from "../undoSend";
import {
  MESSAGE_ORDER_OPTIONS,
  NOTIFICATION_OPTIONS,
  REMOTE_IMAGES_OPTIONS,
  THEME_OPTIONS,
  UNDO_SEND_OPTIONS,
  type SettingOption,
} from "./options";
import "./settingsView.css";

function ZoomControl(props: { zoom: number; onChoose: (zoom: number) => void }) {
  const { zoom, onChoose } = props;
  return (
    <div class="settings-options settings-zoom" role="group" aria-label="Zoom">
      <button type="button" class="settings-option" aria-label="Zoom out" disabled={zoom <= MIN_ZOOM} onClick={() => onChoose(zoomOut(zoom))}>
        −
      </button>
      <output class="settings-zoom-level" aria-live="polite">
        {zoom} %
      </output>
      <button type="button" class="settings-option" aria-label="Zoom in" disabled={zoom >= MAX_ZOOM} onClick={() => onChoose(zoomIn(zoom))}>
        +
      </button>
      <button type="button" class="settings-option" disabled={zoom === DEFAULT_ZOOM} onClick={() => onChoose(DEFAULT_ZOOM)}>
        Reset
      </button>
      <span class="settings-zoom-keys">Ctrl = / Ctrl − / Ctrl 0</span>
    </div>
  );
}

function OptionButtons(props: { options: readonly SettingOption[]; current: unknown; onChoose: (value: string) => void }) {
  return (
    <div class="settings-options">
      {props.options.map((option) => (
        <button
          type="button"
          key={option.value}
          class={option.value === props.current ? "settings-option chosen" : "settings-option"}
          onClick={() => props.onChoose(option.value)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}

function AllowedSenders(props: { senders: readonly string[]; onRemove: (email: string) => void }) {
  if (props.senders.length === 0) {
    return <div class="settings-senders-empty">No senders always show remote images.</div>;
  }
  return (
    <ul class="settings-senders">
      {props.senders.map((email) => (
        <li key={email} class="settings-sender">
          <span class="settings-sender-email">{email}</span>
          <button type="button" class="settings-sender-remove" title={`Stop showing remote images from ${email}`} onClick={() => props.onRemove(email)}>
            Remove
          </button>
        </li>
      ))}
    </ul>
  );
}

export function ShortcutReference() {
  return (
    <div class="shortcut-reference">
      {shortcutReference().map((entry) => (
        <div class="shortcut-row" key={entry.description}>
          <span class="shortcut-description">{entry.description}</span>
          <span class="shortcut-keys">
            {entry.keys.map((key) => (
              <KeyCap key={key} style={{ fontSize: "12px" }}>
                {key}
              </KeyCap>
            ))}
          </span>
        </div>
      ))}
    </div>
  );
}

export interface SettingsViewProps {
  profile: UserProfile | null | undefined;
  settings: Settings;
  onUpdateSetting: (field: string, value: unknown) => void;
  onClose: () => void;
  onLogout: () => void;
}

export function SettingsView({ profile, settings, onUpdateSetting, onClose, onLogout }: SettingsViewProps) {
  return (
    <div class="settings-view">
      <div class="header-bar settings-header">
        <button type="button" class="settings-back" aria-label="Back" onClick={onClose}>
          ← Back
        </button>
        <h2 class="settings-title">Settings</h2>
      </div>
      <div class="settings-body">
        <section>
          <h3 class="settings-heading">Account</h3>
          <div class="settings-account">
            {profile?.picture ? (
              <img class="settings-avatar" src={profile.picture} referrerpolicy="no-referrer" alt="" />
            ) : (
              <div class="settings-avatar settings-initials">{initials(profile?.name)}</div>
            )}
            <div>
              <div class="settings-name">{profile?.name ?? ""}</div>
              <div class="settings-email">{profile?.email ?? ""}</div>
            </div>
          </div>
        </section>
        <section>
          <h3 class="settings-heading">Theme</h3>
          <OptionButtons options={THEME_OPTIONS} current={settings.theme} onChoose={(value) => onUpdateSetting("theme", value)} />
        </section>
        <section>
          <h3 class="settings-heading">Message order in threads</h3>
          <OptionButtons
            options={MESSAGE_ORDER_OPTIONS}
            current={settings.messageOrder}
            onChoose={(value) => onUpdateSetting("messageOrder", value)}
          />
        </section>
        <section>
          <h3 class="settings-heading">Zoom</h3>
          <ZoomControl zoom={zoomLevel(settings.zoom)} onChoose={(value) => onUpdateSetting("zoom", value)} />
        </section>
        <section>
          <h3 class="settings-heading">Notifications</h3>
          <OptionButtons
            options={NOTIFICATION_OPTIONS}
            current={notificationsEnabled(settings) ? "on" : "off"}
            onChoose={(value) => onUpdateSetting("notifications", value === "on")}
          />
        </section>
        <section>
          <h3 class="settings-heading">Remote images</h3>
          <OptionButtons
            options={REMOTE_IMAGES_OPTIONS}
            current={remoteImagesChoice(settings)}
            onChoose={(value) => onUpdateSetting(REMOTE_IMAGES_FIELD, value)}
          />
          <h4 class="settings-subheading">Always show from</h4>
          <AllowedSenders
            senders={allowedSenders(settings)}
            onRemove={(email) => onUpdateSetting(ALLOWED_SENDERS_FIELD, withSenderRemoved(allowedSenders(settings), email))}
          />
        </section>
        <section>
          <h3 class="settings-heading">Undo send</h3>
          <div class="settings-caption">How long a sent message waits, so that z or the toast's Undo can take it back.</div>
          <OptionButtons
            options={UNDO_SEND_OPTIONS}
            current={String(undoSendSeconds(settings))}
            onChoose={(value) => onUpdateSetting(UNDO_SEND_FIELD, Number(value))}
          />
        </section>
        <section>
          <h3 class="settings-heading">Keyboard shortcuts</h3>
          <ShortcutReference />
        </section>
        <button type="button" class="settings-sign-out" onClick={onLogout}>
          Sign out
        </button>
      </div>
    </div>
  );
}
