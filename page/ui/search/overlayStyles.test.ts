import { afterEach, describe, expect, it, vi } from "vitest";

async function dimmingLayersWith(config: Record<string, unknown> | undefined) {
  vi.resetModules();
  window.__TARNWELL_CONFIG__ = config;
  const styles = await import("./overlayStyles");
  return [styles.dimmingLayer, styles.dimming];
}

describe("overlay dimming layer", () => {
  afterEach(() => {
    delete window.__TARNWELL_CONFIG__;
  });

  it.each([
    ["the host says nothing of its rendering", undefined, true],
    ["rendering on the GPU", { softwareRendering: false }, true],
    ["rendering in software", { softwareRendering: true }, false],
  ])("when %s, blurs what is behind it: %s", async (_, config, blurred) => {
    for (const layer of await dimmingLayersWith(config)) {
      expect(layer.background).toBe("rgba(0, 0, 0, 0.5)");
      expect(layer.backdropFilter === "blur(4px)").toBe(blurred);
    }
  });
});
