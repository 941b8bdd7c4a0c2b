// The option lists of the settings view.

export interface SettingOption {
  value: string;
  label: string;
}

export const THEME_OPTIONS: readonly SettingOption[] = [
  { value: "dark", label: "Dark" },
  { value: "light", label: "Light" },
  { value: "system", label: "System" },
];

export const MESSAGE_ORDER_OPTIONS: readonly SettingOption[] = [
  { value: "newest", label: "Newest first" },
  { value: "oldest", label: "Oldest first" },
];

/** Desktop notifications for new mail; stored as the boolean `notifications`, on when absent. */
export const NOTIFICATION_OPTIONS: readonly SettingOption[] = [
  { value: "on", label: "On" },
  { value: "off", label: "Off" },
];

export const REMOTE_IMAGES_OPTIONS: readonly SettingOption[] = [
  { value: "ask", label: "Ask" },
  { value: "always", label: "Always show" },
];

/** How long a sent message can be taken back; stored as `undoSendSeconds`. */
export const UNDO_SEND_OPTIONS: readonly SettingOption[] = [
  { value: "0", label: "Off" },
  { value: "5", label: "5 seconds" },
  { value: "10", label: "10 seconds" },
  { value: "20", label: "20 seconds" },
  { value: "30", label: "30 seconds" },
];
