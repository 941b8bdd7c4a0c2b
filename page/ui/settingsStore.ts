// The page's user settings, kept in local storage, and the theme and zoom they apply.
import { effect, signal, type ReadonlySignal } from "@preact/signals";
import { applyPalette, DARK_SCHEME_QUERY, paletteFor, resolveTheme } from "./themes";
import { zoomLevel } from "./zoom";
import { loadSettings, SETTINGS_STORAGE_KEY, type Settings } from "./storedSettings";

export { DEFAULT_SETTINGS, loadSettings, SETTINGS_STORAGE_KEY, type Settings } from "./storedSettings";

/** Desktop notifications for new mail are on unless the user turned them off. */
export function notificationsEnabled(settings: Settings): boolean {
  return settings.notifications !== false;
}

export interface SettingsStore {
  settings: ReadonlySignal<Settings>;
  updateSetting: (field: string, value: unknown) => void;
  dispose: () => void;
}

export interface SettingsDeps {
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  matchMedia: (query: string) => MediaQueryList;
  root: HTMLElement;
  /** Sets the web view's zoom level (percent); absent where there is no host. */
  applyZoom?: (percent: number) => void;
}

export function createSettingsStore(deps: SettingsDeps): SettingsStore {
  const settings = signal<Settings>(loadSettings(deps.storage));

  const updateSetting = (field: string, value: unknown) => {
    const next: Settings = { ...settings.value, [field]: value };
    try {
      deps.storage?.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(next));
    } catch {
      // Storage full or refused: the change still holds until the page is left.
    }
    settings.value = next;
  };

  // Re-runs only when the theme changes; its cleanup drops the desktop listener.
  let lastTheme: string | undefined;
  let followDesktop: (() => void) | undefined;
  const applyTheme = (theme: string) => {
    const query = deps.matchMedia(DARK_SCHEME_QUERY);
    applyPalette(deps.root, paletteFor(resolveTheme(theme, query.matches)));
    if (theme !== "system") return undefined;
    const onChange = () => applyPalette(deps.root, paletteFor(resolveTheme("system", query.matches)));
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  };
  const stopEffect = effect(() => {
    const theme = settings.value.theme;
    if (theme === lastTheme) return;
    lastTheme = theme;
    followDesktop?.();
    followDesktop = applyTheme(theme);
  });

  // The zoom the page was started with is already applied (see the page entry).
  let lastZoom = zoomLevel(settings.peek().zoom);
  const stopZoom = effect(() => {
    const zoom = zoomLevel(settings.value.zoom);
    if (zoom === lastZoom) return;
    lastZoom = zoom;
    deps.applyZoom?.(zoom);
  });

  return {
    settings,
    updateSetting,
    dispose: () => {
      stopEffect();
      stopZoom();
      followDesktop?.();
      followDesktop = undefined;
    },
  };
}
