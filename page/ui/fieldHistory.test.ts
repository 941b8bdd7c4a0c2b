import { afterEach, describe, expect, it, vi } from "vitest";
import { stepFieldHistory } from "./fieldHistory";

describe("stepFieldHistory", () => {
  afterEach(() => {
    document.body.innerHTML = "";
    vi.restoreAllMocks();
  });

  it.each([
    ["an input", "input", ["undo"]],
    ["a textarea", "textarea", ["undo"]],
    ["a button", "button", []],
  ])("steps the edits of %s only", (_name, tag, expected) => {
    const steps: string[] = [];
    document.execCommand = vi.fn((command: string) => {
      steps.push(command);
      return true;
    });
    const element = document.createElement(tag);
    document.body.append(element);
    element.focus();
    stepFieldHistory("undo");
    expect(steps).toEqual(expected);
  });
});
