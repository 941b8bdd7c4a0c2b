import { fireEvent, render, within } from "@testing-library/preact";
import { describe, expect, it, onTestFinished, vi } from "vitest";
import { createKeyOwner } from "../commands/keyOwner";
import { bindKeyOwner } from "../keymap";
import { SettingsView } from "./SettingsView";

function renderView(settings: Record<string, unknown>, profile = { email: "ada@example.com", name: "Ada King Lovelace", picture: "" }) {
  const props = {
    profile,
    settings: { theme: "dark", messageOrder: "newest", ...settings },
    onUpdateSetting: vi.fn(),
    onClose: vi.fn(),
    onLogout: vi.fn(),
  };
  // Its Escape comes from the page's key owner, as in the mailbox view.
  const owner = createKeyOwner({ state: () => "settings", operations: { closeSettings: () => props.onClose() } });
  const unbind = bindKeyOwner(owner);
  onTestFinished(unbind);
  return { ...render(<SettingsView {...props} />), props };
}

const sectionOf = (container: Element, heading: string) =>
  [...container.querySelectorAll("section")].find((section) => section.querySelector(".settings-heading")?.textContent === heading)!;

const chosen = (container: Element) =>
  [...container.querySelectorAll(".settings-option.chosen")].map((button) => button.textContent);

describe("SettingsView", () => {
  it.each([
    [{ theme: "dark", messageOrder: "newest" }, ["Dark", "Newest first", "On", "Ask", "5 seconds"]],
    [
      { theme: "light", messageOrder: "oldest", notifications: false, remoteImages: "always", undoSendSeconds: 0 },
      ["Light", "Oldest first", "Off", "Always show", "Off"],
    ],
    [
      { theme: "system", messageOrder: "newest", notifications: true, remoteImages: "ask", undoSendSeconds: 30 },
      ["System", "Newest first", "On", "Ask", "30 seconds"],
    ],
    // Remote images ask unless "always" is stored, so an unknown value still highlights "Ask";
    // an undo-send delay that is not offered is taken as the default.
    [{ theme: "sepia", messageOrder: "sideways", remoteImages: "sometimes", undoSendSeconds: 7 }, ["On", "Ask", "5 seconds"]],
  ])("highlights the current options for %j", (settings, expected) => {
    expect(chosen(renderView(settings).container)).toEqual(expected);
  });

  it("sends a chosen option to the settings store", () => {
    const view = renderView({});
    fireEvent.click(view.getByText("Light"));
    fireEvent.click(view.getByText("Oldest first"));
    expect(view.props.onUpdateSetting.mock.calls).toEqual([["theme", "light"], ["messageOrder", "oldest"]]);
  });

  it("turns desktop notifications off and on under the heading Notifications", () => {
    const view = renderView({});
    const headings = [...view.container.querySelectorAll(".settings-heading")].map((h) => h.textContent);
    expect(headings).toEqual([
      "Account",
      "Theme",
      "Message order in threads",
      "Zoom",
      "Notifications",
      "Remote images",
      "Undo send",
      "Keyboard shortcuts",
    ]);
    const section = within(sectionOf(view.container, "Notifications"));
    fireEvent.click(section.getByText("Off"));
    fireEvent.click(section.getByText("On"));
    expect(view.props.onUpdateSetting.mock.calls).toEqual([["notifications", false], ["notifications", true]]);
  });

  it("offers the undo-send delays under Undo send and stores the seconds", () => {
    const view = renderView({});
    const section = within(sectionOf(view.container, "Undo send"));
    const labels = [...sectionOf(view.container, "Undo send").querySelectorAll(".settings-option")].map((b) => b.textContent);
    expect(labels).toEqual(["Off", "5 seconds", "10 seconds", "20 seconds", "30 seconds"]);
    fireEvent.click(section.getByText("30 seconds"));
    fireEvent.click(section.getByText("Off"));
    expect(view.props.onUpdateSetting.mock.calls).toEqual([["undoSendSeconds", 30], ["undoSendSeconds", 0]]);
  });

  it("sends the remote images choice to the settings store", () => {
    const view = renderView({});
    fireEvent.click(view.getByText("Always show"));
    fireEvent.click(view.getByText("Ask"));
    expect(view.props.onUpdateSetting.mock.calls).toEqual([["remoteImages", "always"], ["remoteImages", "ask"]]);
  });

  it("lists the senders whose images always show, and removes one", () => {
    const view = renderView({ allowedSenders: ["news@example.org", "Shop@Example.com", 7, "not an address"] });
    const listed = [...view.container.querySelectorAll(".settings-sender-email")].map((item) => item.textContent);
    expect(listed).toEqual(["news@example.org", "shop@example.com"]);
    fireEvent.click(view.getAllByText("Remove")[0]);
    expect(view.props.onUpdateSetting.mock.calls).toEqual([["allowedSenders", ["shop@example.com"]]]);
  });

  it("says so when no sender is allowed", () => {
    const view = renderView({});
    expect(view.getByText("No senders always show remote images.")).toBeTruthy();
  });

  it("shows the first two initials without a picture, and the account texts", () => {
    const view = renderView({});
    expect(view.container.querySelector(".settings-initials")?.textContent).toBe("AK");
    expect(view.getByText("ada@example.com")).toBeTruthy();
  });

  it("closes on Escape outside text fields and on Back; signs out", () => {
    const view = renderView({});
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(view.getByText("← Back"));
    fireEvent.click(view.getByText("Sign out"));
    expect(view.props.onClose).toHaveBeenCalledTimes(2);
    expect(view.props.onLogout).toHaveBeenCalledOnce();
  });

  it("lists the shortcut reference in order", () => {
    const view = renderView({});
    const descriptions = [...view.container.querySelectorAll(".shortcut-description")].map((cell) => cell.textContent);
    expect(descriptions[0]).toBe("Navigate up / down");
    expect(descriptions[13]).toBe("Send message");
    expect(descriptions.at(-1)).toBe("Keyboard shortcuts");
  });

  it.each<[unknown, string, [string, number][]]>([
    [undefined, "100 %", [["Zoom in", 110], ["Zoom out", 90]]],
    [300, "300 %", [["Zoom out", 250], ["Reset", 100]]],
    [50, "50 %", [["Zoom in", 67], ["Reset", 100]]],
  ])("shows the zoom %j as %s and steps it", (zoom, shown, clicks) => {
    const view = renderView({ zoom });
    expect(view.container.querySelector(".settings-zoom-level")?.textContent).toBe(shown);
    for (const [name] of clicks) fireEvent.click(view.getByRole("button", { name }));
    expect(view.props.onUpdateSetting.mock.calls).toEqual(clicks.map(([, value]) => ["zoom", value]));
  });

  it("cannot zoom past the bounds", () => {
    expect((renderView({ zoom: 300 }).getByRole("button", { name: "Zoom in" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
