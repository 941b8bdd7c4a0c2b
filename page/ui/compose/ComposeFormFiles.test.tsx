// Preact's checks, among them children of one key.
import "preact/debug";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { ComposeForm, type ComposeFormProps } from "./ComposeForm";
import type { ComposeMessage } from "../../data/draftAttachments";
import type { FormAttachment } from "../../data/composeFiles";

const MB = 1024 * 1024;
const forwarded: FormAttachment = { messageId: "m1", fileName: "plan.pdf", mimeType: "application/pdf", size: 20 * MB, attachmentId: "a1" };

function setup(props: Partial<ComposeFormProps> = {}) {
  const sent: unknown[][] = [];
  const changes: ComposeMessage[] = [];
  const dirty: boolean[] = [];
  let attach: (() => void) | null = null;
  const view = render(
    <ComposeForm
      onSend={async (...args) => void sent.push(args)}
      onDiscard={() => {}}
      profile={null}
      onDirtyChange={(value) => dirty.push(value)}
      onContentChange={(message) => changes.push(message)}
      onAttachReady={(open) => (attach = open)}
      {...props}
    />,
  );
  const input = () => view.container.querySelector<HTMLInputElement>(".compose-file-input")!;
  const form = () => view.container.querySelector<HTMLElement>(".compose-form")!;
  return { view, sent, changes, dirty, input, form, attach: () => attach };
}

// Reads run on promises: let them and the renders after them finish.
const settle = async () => {
  for (let i = 0; i < 5; i++) await act(async () => {});
};

async function choose(input: HTMLInputElement, files: File[]) {
  Object.defineProperty(input, "files", { value: files, configurable: true });
  await act(() => void fireEvent.change(input));
  await settle();
}

function transferEvent(type: "dragover" | "drop" | "paste", member: "dataTransfer" | "clipboardData", transfer: object): Event {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, member, { value: transfer });
  return event;
}

const chipNames = () => [...document.querySelectorAll(".compose-attachment-name")].map((chip) => chip.textContent);
const errors = () => [...document.querySelectorAll(".compose-error")].map((line) => line.textContent);
const text = (name: string, content: string, type = "text/plain") => new File([content], name, { type });

afterEach(cleanup);

describe("the compose form's files", () => {
  it("attaches the files chosen, reports them with the next change and sends them with their bytes", async () => {
    const { input, changes, sent, dirty } = setup();
    await choose(input(), [text("a.txt", "one"), text("b.csv", "x,y", "")]);
    expect(chipNames()).toEqual(["a.txt", "b.csv"]);
    expect(dirty.at(-1)).toBe(true);
    const files = changes.at(-1)?.files ?? [];
    expect(files.map((file) => [file.fileName, file.mimeType, file.size])).toEqual([
      ["a.txt", "text/plain", 3],
      ["b.csv", "text/csv", 3],
    ]);
    expect(new TextDecoder().decode((files[0] as { bytes: Uint8Array }).bytes)).toBe("one");
    fireEvent.input(screen.getByPlaceholderText("To"), { target: { value: "ann@x.org" } });
    await act(async () => void fireEvent.click(screen.getByText("Send")));
    expect(sent).toEqual([["ann@x.org", "", "", undefined, files]]);
  });

  it("opens the chooser from its button and hands it to the palette while it shows", async () => {
    const { input, attach, view } = setup();
    let clicks = 0;
    input().addEventListener("click", () => clicks++);
    fireEvent.click(screen.getByRole("button", { name: "Attach files" }));
    attach()?.();
    expect(clicks).toBe(2);
    view.unmount();
    expect(attach()).toBeNull();
  });

  it("removes a chip with its button or with Delete and Backspace, keeping the focus in the list", async () => {
    const { input, changes } = setup({ initial: { to: "", cc: "", bcc: "", subject: "Fwd: plan", body: "", attachments: [forwarded] } });
    await choose(input(), [text("a.txt", "1"), text("b.txt", "2")]);
    expect(chipNames()).toEqual(["plan.pdf", "a.txt", "b.txt"]);
    await act(() => void fireEvent.click(screen.getByRole("button", { name: "Remove plan.pdf" })));
    expect(chipNames()).toEqual(["a.txt", "b.txt"]);
    const chip = screen.getByRole("listitem", { name: "a.txt, 1 B" });
    chip.focus();
    await act(() => void fireEvent.keyDown(chip, { key: "Delete" }));
    await act(() => new Promise((done) => requestAnimationFrame(() => done(undefined))));
    expect(chipNames()).toEqual(["b.txt"]);
    expect(document.activeElement).toBe(screen.getByRole("listitem", { name: "b.txt, 1 B" }));
    await act(() => void fireEvent.keyDown(document.activeElement!, { key: "Backspace" }));
    await act(() => new Promise((done) => requestAnimationFrame(() => done(undefined))));
    expect(chipNames()).toEqual([]);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Attach files" }));
    expect(changes.at(-1)?.files).toBeUndefined();
  });

  it("refuses a file that would take the message past Gmail's limit, keeping everything in the form", async () => {
    const { input, changes } = setup({ initial: { to: "ann@x.org", cc: "", bcc: "", subject: "Plan", body: "Text", attachments: [forwarded] } });
    const big = text("report.pdf", "");
    Object.defineProperty(big, "size", { value: 11 * MB });
    await choose(input(), [big, text("small.txt", "ok")]);
    expect(chipNames()).toEqual(["plan.pdf", "small.txt"]);
    expect(errors()).toEqual(["report.pdf is too large: the message would be 31 MB, Gmail takes up to 25 MB"]);
    expect(changes.at(-1)?.files?.map((file) => file.fileName)).toEqual(["plan.pdf", "small.txt"]);
    expect((screen.getByPlaceholderText("Write your message...") as HTMLTextAreaElement).value).toBe("Text");
  });

  it("names the files a forward brought past Gmail's limit, keeps them all and sends only once they are removed", async () => {
    const deck: FormAttachment = { ...forwarded, fileName: "deck.pdf", size: 10 * MB, attachmentId: "a2" };
    const { sent } = setup({ initial: { to: "ann@x.org", cc: "", bcc: "", subject: "Fwd: plan", body: "Text", attachments: [forwarded, deck] } });
    expect(chipNames()).toEqual(["plan.pdf", "deck.pdf"]);
    expect(errors()).toEqual(["deck.pdf is too large: the message would be 30 MB, Gmail takes up to 25 MB"]);
    await act(async () => void fireEvent.click(screen.getByText("Send")));
    await settle();
    expect(sent).toEqual([]);
    expect(chipNames()).toEqual(["plan.pdf", "deck.pdf"]);
    await act(() => void fireEvent.click(screen.getByRole("button", { name: "Remove deck.pdf" })));
    expect(errors()).toEqual([]);
    await act(async () => void fireEvent.click(screen.getByText("Send")));
    expect(sent).toEqual([["ann@x.org", "Fwd: plan", "Text", undefined, [forwarded]]]);
  });

  it("names each of two refused files of one name, and the next refusal alone", async () => {
    const warnings: unknown[][] = [];
    const spy = vi.spyOn(console, "error").mockImplementation((...args) => void warnings.push(args));
    const { input } = setup({ initial: { to: "", cc: "", bcc: "", subject: "", body: "", attachments: [forwarded] } });
    const big = (name: string) => {
      const file = text(name, "");
      Object.defineProperty(file, "size", { value: 6 * MB });
      return file;
    };
    await choose(input(), [big("scan.pdf"), big("scan.pdf")]);
    expect(errors()).toEqual(Array(2).fill("scan.pdf is too large: the message would be 26 MB, Gmail takes up to 25 MB"));
    await choose(input(), [big("scan.pdf")]);
    expect(errors()).toEqual(["scan.pdf is too large: the message would be 26 MB, Gmail takes up to 25 MB"]);
    spy.mockRestore();
    // Each line keyed apart, so that no line is taken for another as the list changes.
    expect(warnings.filter((args) => String(args[0]).includes("same key"))).toEqual([]);
  });

  it("names a file that cannot be read", async () => {
    const { input } = setup();
    const unreadable = text("secret.txt", "x");
    unreadable.arrayBuffer = () => Promise.reject(new DOMException("Permission denied", "NotReadableError"));
    await choose(input(), [unreadable]);
    expect(chipNames()).toEqual([]);
    expect(errors()).toEqual(["Couldn't attach secret.txt: the file could not be read (gone, or no permission)"]);
  });

  it("sends a file still being read with the message", async () => {
    const { input, sent } = setup({ initial: { to: "ann@x.org", cc: "", bcc: "", subject: "", body: "" } });
    let finish: (buffer: ArrayBuffer) => void = () => {};
    const slow = text("slow.txt", "abc");
    slow.arrayBuffer = () => new Promise((done) => (finish = done));
    Object.defineProperty(input(), "files", { value: [slow], configurable: true });
    await act(() => void fireEvent.change(input()));
    await act(async () => void fireEvent.click(screen.getByText("Send")));
    expect(sent).toEqual([]);
    finish(new TextEncoder().encode("abc").buffer);
    await settle();
    expect(sent.map((args) => (args[4] as FormAttachment[] | undefined)?.map((file) => file.fileName))).toEqual([["slow.txt"]]);
  });

  it.each<[string, (file: File) => () => void]>([
    [
      "cannot be read",
      (file) => {
        let fail: () => void = () => {};
        file.arrayBuffer = () => new Promise((_, reject) => (fail = () => reject(new DOMException("gone", "NotFoundError"))));
        return () => fail();
      },
    ],
    [
      "has grown past Gmail's limit",
      (file) => {
        let finish: () => void = () => {};
        file.arrayBuffer = () => new Promise((done) => (finish = () => done(new ArrayBuffer(26 * MB))));
        return () => finish();
      },
    ],
  ])("holds the send, naming the file, when a file still being read %s", async (_case, delay) => {
    const { input, sent } = setup({ initial: { to: "ann@x.org", cc: "", bcc: "", subject: "", body: "" } });
    const late = text("late.txt", "abc");
    const release = delay(late);
    Object.defineProperty(input(), "files", { value: [late], configurable: true });
    await act(() => void fireEvent.change(input()));
    await act(async () => void fireEvent.click(screen.getByText("Send")));
    release();
    await settle();
    expect(sent).toEqual([]);
    expect(errors()).toHaveLength(1);
    expect(errors()[0]).toContain("late.txt");
    expect(screen.getByText("Send")).not.toHaveProperty("disabled", true);
    await act(async () => void fireEvent.click(screen.getByText("Send")));
    expect(sent).toEqual([["ann@x.org", "", ""]]);
  });

  it("takes files dropped on it and shows where they go while they are dragged over", async () => {
    const { form } = setup();
    const files = [text("dropped.txt", "d")];
    const over = transferEvent("dragover", "dataTransfer", { types: ["Files"], files, dropEffect: "none" });
    await act(() => void form().dispatchEvent(over));
    expect([over.defaultPrevented, form().classList.contains("compose-dropping")]).toEqual([true, true]);
    const drop = transferEvent("drop", "dataTransfer", { types: ["Files"], files });
    await act(() => void form().dispatchEvent(drop));
    await settle();
    expect([drop.defaultPrevented, form().classList.contains("compose-dropping")]).toEqual([true, false]);
    expect(chipNames()).toEqual(["dropped.txt"]);
  });

  it("leaves a drag of text to the field under it", async () => {
    const { form } = setup();
    const drop = transferEvent("drop", "dataTransfer", { types: ["text/plain"], files: [] });
    await act(() => void form().dispatchEvent(drop));
    expect(drop.defaultPrevented).toBe(false);
  });

  it.each<[string, object, string[], boolean]>([
    [
      "a screenshot alone attaches as a file",
      { types: ["Files", "image/png"], items: [{ kind: "file", getAsFile: () => new File([new Uint8Array([1, 2])], "", { type: "image/png" }) }], files: [] },
      ["Pasted image.png"],
      true,
    ],
    [
      "cells copied with a picture of them paste their text",
      { types: ["text/plain", "Files"], items: [{ kind: "file", getAsFile: () => new File(["x"], "cells.png", { type: "image/png" }) }], files: [] },
      [],
      false,
    ],
    ["plain text pastes as text", { types: ["text/plain"], items: [{ kind: "string", getAsFile: () => null }], files: [] }, [], false],
  ])("paste: %s", async (_case, clipboard, attached, prevented) => {
    setup();
    const field = screen.getByPlaceholderText("Write your message...");
    const paste = transferEvent("paste", "clipboardData", clipboard);
    await act(() => void field.dispatchEvent(paste));
    await settle();
    expect(chipNames()).toEqual(attached);
    expect(paste.defaultPrevented).toBe(prevented);
  });

  it("counts a form holding only a file as dirty", async () => {
    const { input, dirty } = setup();
    expect(dirty).toEqual([false]);
    await choose(input(), [text("a.txt", "1")]);
    expect(dirty.at(-1)).toBe(true);
  });
});
