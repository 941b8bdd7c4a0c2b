import { guardFileDrops } from "./fileDropGuard";

function dragEvent(type: string, types: string[], handled = false): Event {
  const event = new Event(type, { bubbles: true, cancelable: true });
  const transfer = { types, dropEffect: "copy" };
  Object.defineProperty(event, "dataTransfer", { value: transfer });
  if (handled) event.preventDefault();
  return event;
}

describe("files dropped outside the compose form", () => {
  it.each([
    ["dragover", ["Files"], true],
    ["drop", ["Files", "text/uri-list"], true],
    ["dragover", ["text/plain"], false],
    ["drop", ["text/uri-list"], false],
  ])("%s carrying %j is refused: %s", (type, types, refused) => {
    const stop = guardFileDrops(window);
    try {
      const event = dragEvent(type, types);
      document.body.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(refused);
      expect((event as unknown as { dataTransfer: { dropEffect: string } }).dataTransfer.dropEffect).toBe(refused ? "none" : "copy");
    } finally {
      stop();
    }
  });

  it("leaves a drop the form took as the form left it", () => {
    const stop = guardFileDrops(window);
    try {
      const event = dragEvent("drop", ["Files"], true);
      document.body.dispatchEvent(event);
      expect((event as unknown as { dataTransfer: { dropEffect: string } }).dataTransfer.dropEffect).toBe("copy");
    } finally {
      stop();
    }
  });
});
