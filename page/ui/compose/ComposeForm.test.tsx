import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import type { UserProfile } from "../../data/gmail";
import { ComposeForm, type ComposeFormProps } from "./ComposeForm";

const profile: UserProfile = { email: "me@example.com", name: "Me Myself", picture: "" };

function setup(props: Partial<ComposeFormProps> = {}) {
  const sent: unknown[][] = [];
  const dirty: boolean[] = [];
  let discards = 0;
  const view = render(
    <ComposeForm
      onSend={async (...args) => void sent.push(args)}
      onDiscard={() => discards++}
      profile={profile}
      onDirtyChange={(value) => dirty.push(value)}
      {...props}
    />,
  );
  const field = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
  const type = (placeholder: string, value: string) =>
    act(() => void fireEvent.input(field(placeholder), { target: { value } }));
  const press = (target: Element, init: KeyboardEventInit) =>
    act(() => {
      target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
    });
  return { view, sent, dirty, discards: () => discards, field, type, press };
}

const sendButton = () => screen.getByText(/^Send(ing\.\.\.)?$/) as HTMLButtonElement;

afterEach(cleanup);

describe("ComposeForm", () => {
  it("shows the From line, focuses To and reports clean at start", () => {
    const { field, dirty } = setup();
    expect(screen.getByText("From: Me Myself <me@example.com>")).toBeTruthy();
    expect(document.activeElement).toBe(field("To"));
    expect(dirty).toEqual([false]);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("New Message");
  });

  it("hides the From line while the profile loads", () => {
    setup({ profile: null });
    expect(screen.queryByText(/^From:/)).toBeNull();
  });

  it.each([
    ["To", "bob@x"],
    ["Subject", "hi"],
    ["Write your message...", "text"],
  ])("reports dirty once %s holds text, and clean when it is blank again", async (placeholder, value) => {
    const { type, dirty } = setup();
    await type(placeholder, value);
    expect(dirty.at(-1)).toBe(true);
    await type(placeholder, "  \n ");
    expect(dirty.at(-1)).toBe(false);
  });

  it("refuses a blank To from the button and from the keys", async () => {
    const { type, field, press, sent } = setup();
    await type("To", "   ");
    await type("Subject", "s");
    expect(sendButton().disabled).toBe(true);
    expect(sendButton().style.opacity).toBe("0.5");
    fireEvent.click(sendButton());
    await press(field("Subject"), { key: "Enter", ctrlKey: true });
    await press(field("To"), { key: "Enter", metaKey: true });
    await act(async () => {});
    expect(sent).toEqual([]);
  });

  it("sends To alone with an empty subject and text, exactly as typed", async () => {
    const { type, field, press, sent } = setup();
    await type("To", " a@x, b@y ");
    expect(sendButton().style.opacity).toBe("1");
    await press(field("To"), { key: "Enter", ctrlKey: true });
    await act(async () => {});
    expect(sent).toEqual([[" a@x, b@y ", "", ""]]);
  });

  it("shows Sending... and refuses a second send until the first finishes", async () => {
    let resolve!: () => void;
    let sends = 0;
    const { type, field, press } = setup({
      onSend: () => {
        sends++;
        return new Promise<void>((r) => (resolve = r));
      },
    });
    await type("To", "a@x");
    await press(field("To"), { key: "Enter", ctrlKey: true });
    fireEvent.click(sendButton());
    await press(field("To"), { key: "Enter", metaKey: true });
    expect(sends).toBe(1);
    expect(sendButton().textContent).toBe("Sending...");
    expect(sendButton().disabled).toBe(true);
    await act(async () => resolve());
    expect(sendButton().textContent).toBe("Send");
  });

  it("keeps the text and shows the error after a failed send, clearing it on the next try", async () => {
    let fail = true;
    const { type, field, view } = setup({
      onSend: async () => {
        if (fail) throw new Error("Gmail API error 400: Invalid To header");
      },
    });
    await type("To", "nobody@x");
    await type("Subject", "S");
    await type("Write your message...", "Body");
    await act(async () => void fireEvent.click(sendButton()));
    expect(screen.getByText("Gmail API error 400: Invalid To header")).toBeTruthy();
    expect([field("To").value, field("Subject").value, field("Write your message...").value]).toEqual(["nobody@x", "S", "Body"]);
    fail = false;
    await act(async () => void fireEvent.click(sendButton()));
    expect(view.container.querySelector(".compose-error")).toBeNull();
  });

  it.each<[string, unknown, string | null]>([
    ["no message", undefined, "Failed to send"],
    ["a plain string", "Not authenticated", "Not authenticated"],
    ["an empty message", new Error(""), null],
  ])("a failure with %s", async (_name, failure, shown) => {
    const { type, view } = setup({ onSend: () => Promise.reject(failure) });
    await type("To", "a@x");
    await act(async () => void fireEvent.click(sendButton()));
    expect(view.container.querySelector(".compose-error")?.textContent ?? null).toBe(shown);
  });

  it.each(["To", "Subject", "Write your message..."])("Escape in %s discards at once, full or not", async (placeholder) => {
    const { type, field, press, discards } = setup();
    await type("To", "a@x");
    await type("Subject", "s");
    await type("Write your message...", "b");
    await press(field(placeholder), { key: "Escape" });
    expect(discards()).toBe(1);
  });

  it("Discard calls onDiscard", () => {
    const { discards } = setup();
    fireEvent.click(screen.getByText("Discard"));
    expect(discards()).toBe(1);
  });

  it("shows nothing when its send finishes after it is gone", async () => {
    let reject!: (e: unknown) => void;
    const { type, view } = setup({ onSend: () => new Promise((_r, rej) => (reject = rej)) });
    await type("To", "a@x");
    fireEvent.click(sendButton());
    view.unmount();
    await act(async () => reject(new Error("late")));
    expect(document.body.textContent).not.toContain("late");
  });

  describe("filled in from a mailto: link", () => {
    const link = { to: "ada@example.org", cc: "", bcc: "", subject: "Hi", body: "Hello" };

    it("shows the link's fields, reports dirty and puts the cursor in the first empty field", () => {
      const { field, dirty } = setup({ initial: link });
      expect(field("To").value).toBe("ada@example.org");
      expect(field("Subject").value).toBe("Hi");
      expect(field("Write your message...").value).toBe("Hello");
      expect(screen.queryByPlaceholderText("Cc")).toBeNull();
      expect(dirty).toEqual([true]);
      expect(document.activeElement).toBe(field("Write your message..."));
      cleanup();
      setup({ initial: { ...link, subject: "" } });
      expect(document.activeElement).toBe(screen.getByPlaceholderText("Subject"));
    });

    it("shows Cc and Bcc when the link names copies and sends them", async () => {
      const { field, sent } = setup({ initial: { ...link, cc: "bob@example.org", bcc: "eve@example.org" } });
      expect(field("Cc").value).toBe("bob@example.org");
      expect(field("Bcc").value).toBe("eve@example.org");
      await act(async () => void fireEvent.click(sendButton()));
      expect(sent).toEqual([["ada@example.org", "Hi", "Hello", { cc: "bob@example.org", bcc: "eve@example.org" }]]);
    });

    it("names every field for assistive technology", () => {
      setup({ initial: { ...link, cc: "bob@example.org" } });
      for (const name of ["To", "Cc", "Bcc"]) expect(screen.getByRole("combobox", { name })).toBeTruthy();
      for (const name of ["Subject", "Message"]) expect(screen.getByRole("textbox", { name })).toBeTruthy();
      expect(screen.getByRole("form", { name: "New Message" })).toBeTruthy();
    });
  });

  describe("copies and addresses", () => {
    it("hides Cc and Bcc until Ctrl+Shift+C and Ctrl+Shift+B, which focus them, and sends what they hold", async () => {
      const { field, press, type, sent } = setup();
      expect(screen.queryByPlaceholderText("Cc")).toBeNull();
      expect(screen.queryByPlaceholderText("Bcc")).toBeNull();
      await type("To", "ann@x.org");
      await press(field("To"), { key: "C", ctrlKey: true, shiftKey: true });
      expect(document.activeElement).toBe(field("Cc"));
      expect(screen.queryByPlaceholderText("Bcc")).toBeNull();
      await type("Cc", "cy@x.org");
      await press(field("Cc"), { key: "B", ctrlKey: true, shiftKey: true });
      expect(document.activeElement).toBe(field("Bcc"));
      await press(field("Bcc"), { key: "Enter", ctrlKey: true });
      await act(async () => {});
      expect(sent).toEqual([["ann@x.org", "", "", { cc: "cy@x.org", bcc: "" }]]);
    });

    it("shows Cc from its button", async () => {
      const { field } = setup();
      await act(() => void fireEvent.click(screen.getByRole("button", { name: "Cc" })));
      expect(document.activeElement).toBe(field("Cc"));
      expect(screen.queryByRole("button", { name: "Cc" })).toBeNull();
    });

    it.each([
      ["To", "ann@x.org, bob@", "‘bob@’ is not an email address"],
      ["Cc", "cy@x.org; dee", "‘dee’ is not an email address"],
    ])("refuses to send with a bad address in %s, saying which, and loses nothing", async (name, value, text) => {
      const { field, press, type, sent } = setup({ initial: { to: "ann@x.org", cc: " ", bcc: "", subject: "S", body: "B" } });
      await act(() => void fireEvent.click(screen.getByRole("button", { name: "Cc" })));
      await type(name, value);
      await press(field("Subject"), { key: "Enter", ctrlKey: true });
      await act(async () => {});
      expect(sent).toEqual([]);
      expect(screen.getByText(text)).toBeTruthy();
      expect(field(name).getAttribute("aria-invalid")).toBe("true");
      expect(field(name).value).toBe(value);
    });

    it("suggests known addresses for the one being typed; Enter takes one, Escape closes the list and not the form", async () => {
      const book = new Map([
        ["ann@x.org", { name: "Ann Lee", email: "ann@x.org" }],
        ["andy@x.org", { name: "", email: "andy@x.org" }],
        ["me@example.com", { name: "Me", email: "me@example.com" }],
      ]);
      const { field, press, type, discards } = setup({ knownAddresses: async () => book, ownAddresses: ["me@example.com"] });
      await act(async () => void fireEvent.focus(field("To")));
      await type("To", "bob@y.org, an");
      const options = () => screen.queryAllByRole("option").map((option) => option.textContent);
      expect(options()).toEqual(["Ann Lee <ann@x.org>", "andy@x.org"]);
      await press(field("To"), { key: "ArrowDown" });
      await press(field("To"), { key: "Enter" });
      expect(field("To").value).toBe("bob@y.org, andy@x.org, ");
      expect(options()).toEqual([]);
      await type("To", "bob@y.org, andy@x.org, m");
      expect(options()).toEqual([]);
      await type("To", "bob@y.org, andy@x.org, a");
      expect(options()).toEqual(["Ann Lee <ann@x.org>"]);
      await press(field("To"), { key: "Escape" });
      expect(options()).toEqual([]);
      expect(discards()).toBe(0);
    });

    it("takes the suggestion with Tab and leaves Tab its move to the next field", async () => {
      const book = new Map([["ann@x.org", { name: "Ann Lee", email: "ann@x.org" }]]);
      const { field, type } = setup({ knownAddresses: async () => book });
      await act(async () => void fireEvent.focus(field("To")));
      await type("To", "an");
      const tab = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
      act(() => void field("To").dispatchEvent(tab));
      expect(field("To").value).toBe("Ann Lee <ann@x.org>, ");
      expect(tab.defaultPrevented).toBe(false);
      expect(screen.queryAllByRole("option")).toEqual([]);
    });
  });
});
