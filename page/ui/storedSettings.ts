// The user settings as kept in local storage, read without the settings store:
// the document's first script reads them too, before the page's script is there.

export const SETTINGS_STORAGE_KEY = "inbox-settings";

/** Stored values are not validated: an unknown theme gets the dark palette. */
export interface Settings {
  theme: string;
  messageOrder: string;
  /** Fields written by other versions are carried along. */
  [field: string]: unknown;
}

export const DEFAULT_SETTINGS: Settings = { theme: "dark", messageOrder: "newest" };

export function loadSettings(storage: Pick<Storage, "getItem"> | null | undefined): Settings {
  try {
    const text = storage?.getItem(SETTINGS_STORAGE_KEY);
    if (!text) return { ...DEFAULT_SETTINGS };
    const stored: unknown = JSON.parse(text);
    if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return { ...DEFAULT_SETTINGS };
    return { ...DEFAULT_SETTINGS, ...(stored as Record<string, unknown>) };
  } catch {
    return { ...DEFAULT_SETTINGS };
  }
}
