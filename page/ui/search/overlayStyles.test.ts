import { afterEach, describe, expect, it, vi } from "vitest";

async function dimmingLayerWith(config: Record<string, unknown> | undefined) {
  vi.resetModules();
  window.__TARNWELL_CONFIG__ = config;
  return (await import("./overlayStyles")).dimmingLayer;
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
    const layer = await dimmingLayerWith(config);
    expect(layer.background).toBe("rgba(0, 0, 0, 0.5)");
    expect(layer.backdropFilter === "blur(4px)").toBe(blurred);
  });
});
