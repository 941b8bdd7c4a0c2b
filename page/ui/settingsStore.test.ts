import { createSettingsStore, SETTINGS_STORAGE_KEY } from "./settingsStore";
import { DARK_PALETTE, LIGHT_PALETTE, type Palette } from "./themes";
import { FakeMediaQuery, MemoryStorage } from "../testing/serviceDoubles";

function setUp(stored: string | undefined, prefersDark = true, zooms: number[] = []) {
  const storage = new MemoryStorage();
  if (stored !== undefined) storage.items.set(SETTINGS_STORAGE_KEY, stored);
  const media = new FakeMediaQuery(prefersDark);
  const root = document.createElement("html");
  const store = createSettingsStore({
    storage,
    matchMedia: () => media as unknown as MediaQueryList,
    root,
    applyZoom: (percent) => void zooms.push(percent),
  });
  const painted = (): Palette =>
    Object.fromEntries(Object.keys(DARK_PALETTE).map((name) => [name, root.style.getPropertyValue(name)]));
  return { storage, media, root, store, painted };
}

describe("settings store", () => {
  it.each([
    ["nothing stored", undefined, { theme: "dark", messageOrder: "newest" }, DARK_PALETTE],
    ["an empty text", "", { theme: "dark", messageOrder: "newest" }, DARK_PALETTE],
    ["only a light theme", '{"theme":"light"}', { theme: "light", messageOrder: "newest" }, LIGHT_PALETTE],
    ["text that is not JSON", "{theme: light", { theme: "dark", messageOrder: "newest" }, DARK_PALETTE],
    ["JSON that is no object", "[1,2]", { theme: "dark", messageOrder: "newest" }, DARK_PALETTE],
    ["an unknown theme", '{"theme":"sepia","messageOrder":"oldest"}', { theme: "sepia", messageOrder: "oldest" }, DARK_PALETTE],
  ])("loads %s and writes nothing", (_name, stored, expected, palette) => {
    const { store, storage, painted } = setUp(stored);
    expect(store.settings.value).toEqual(expected);
    expect(painted()).toEqual(palette);
    expect(storage.writes).toBe(0);
    if (stored !== undefined) expect(storage.getItem(SETTINGS_STORAGE_KEY)).toBe(stored);
  });

  it("saves the whole record at once, carrying unknown fields along, and repaints", () => {
    const { store, storage, painted } = setUp('{"theme":"dark","fontScale":1.2}');
    store.updateSetting("theme", "light");
    expect(JSON.parse(storage.getItem(SETTINGS_STORAGE_KEY)!)).toEqual({
      theme: "light",
      messageOrder: "newest",
      fontScale: 1.2,
    });
    expect(store.settings.value.theme).toBe("light");
    expect(painted()).toEqual(LIGHT_PALETTE);
  });

  it("keeps a change in force when storage refuses the write", () => {
    const { store, storage, painted } = setUp(undefined);
    storage.failWrites = true;
    expect(() => store.updateSetting("theme", "light")).not.toThrow();
    expect(store.settings.value.theme).toBe("light");
    expect(painted()).toEqual(LIGHT_PALETTE);
  });

  it("follows the desktop live while the theme is system, and stops when it changes", () => {
    const { store, media, painted } = setUp('{"theme":"system"}', true);
    expect(painted()).toEqual(DARK_PALETTE);
    media.set(false);
    expect(painted()).toEqual(LIGHT_PALETTE);
    media.set(true);
    expect(painted()).toEqual(DARK_PALETTE);

    store.updateSetting("theme", "light");
    expect(media.listeners.size).toBe(0);
    media.set(true);
    expect(painted()).toEqual(LIGHT_PALETTE);
  });

  it("resolves system to light when the desktop does not prefer dark", () => {
    const { painted } = setUp('{"theme":"system"}', false);
    expect(painted()).toEqual(LIGHT_PALETTE);
  });

  it("drops the desktop listener when disposed", () => {
    const { store, media } = setUp('{"theme":"system"}');
    expect(media.listeners.size).toBe(1);
    store.dispose();
    expect(media.listeners.size).toBe(0);
  });

  it("does not repaint or re-listen when another field changes", () => {
    const { store, media } = setUp('{"theme":"system"}');
    const [listener] = media.listeners;
    store.updateSetting("messageOrder", "oldest");
    expect([...media.listeners]).toEqual([listener]);
  });

  it("applies a changed zoom to the web view, stored and bounded, and not the one it started with", () => {
    const zooms: number[] = [];
    const { store, storage } = setUp('{"zoom":125}', true, zooms);
    store.updateSetting("theme", "light");
    expect(zooms).toEqual([]);
    store.updateSetting("zoom", 150);
    store.updateSetting("zoom", 900);
    store.updateSetting("zoom", "big");
    expect(zooms).toEqual([150, 300, 100]);
    store.updateSetting("zoom", 100);
    expect(zooms).toEqual([150, 300, 100]);
    store.updateSetting("zoom", 110);
    expect(JSON.parse(storage.getItem(SETTINGS_STORAGE_KEY)!)).toMatchObject({ zoom: 110, theme: "light" });
    store.dispose();
    store.updateSetting("zoom", 200);
    expect(zooms).toEqual([150, 300, 100, 110]);
  });
});
