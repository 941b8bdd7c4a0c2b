import { fireEvent, render, screen } from "@testing-library/preact";
import { initials } from "./labels";
import { Sidebar, SCROLLBAR_STYLE_ID, formatUnreadCount, type SidebarProps } from "./Sidebar";

function mount(props: Partial<SidebarProps> = {}) {
  const onSelectLabel = vi.fn();
  const onCompose = vi.fn();
  const view = render(
    <Sidebar labels={[]} activeLabel="INBOX" profile={null} onSelectLabel={onSelectLabel} onCompose={onCompose} {...props} />,
  );
  return { ...view, onSelectLabel, onCompose };
}

const rowTexts = () => [...document.querySelectorAll(".sidebar-row")].map((element) => element.textContent);

describe("initials", () => {
  it.each([
    ["Ada Lovelace", "AL"],
    ["ada", "A"],
    ["Grace Brewster Murray Hopper", "GB"],
    ["", ""],
    [undefined, ""],
    ["émile  zola", "ÉZ"],
  ])("%s gives %s", (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});

describe("Sidebar", () => {
  it("lists folders, categories and user labels in locale-aware order", () => {
    mount({
      labels: [
        { id: "INBOX", name: "INBOX", type: "system" },
        { id: "L2", name: "beta", type: "user" },
        { id: "L1", name: "Alpha", type: "user" },
        { id: "L3", name: "gamma", type: "user" },
      ],
    });
    expect(rowTexts()).toEqual([
      "Inbox", "Starred", "Sent", "Drafts", "All Mail", "Spam",
      "Social", "Updates", "Forums", "Promotions",
      "Alpha", "beta", "gamma",
    ]);
    expect(screen.getByText("Labels")).toBeTruthy();
    expect(document.querySelectorAll(".sidebar-divider")).toHaveLength(2);
  });

  it("shows no Labels section without user labels", () => {
    mount({ labels: [{ id: "INBOX", name: "INBOX", type: "system" }] });
    expect(screen.queryByText("Labels")).toBeNull();
    expect(screen.getByText("Categories")).toBeTruthy();
    expect(document.querySelectorAll(".sidebar-divider")).toHaveLength(1);
  });

  it("highlights the active label's row only, and none for the trash", () => {
    const view = mount({ activeLabel: "CATEGORY_FORUMS" });
    expect([...document.querySelectorAll(".sidebar-row.active")].map((element) => element.textContent)).toEqual(["Forums"]);
    view.rerender(
      <Sidebar labels={[]} activeLabel="TRASH" profile={null} onSelectLabel={() => {}} onCompose={() => {}} />,
    );
    expect(document.querySelectorAll(".sidebar-row.active")).toHaveLength(0);
  });

  it("reports clicks on rows, the active one too, and on Compose", () => {
    const { onSelectLabel, onCompose } = mount();
    fireEvent.click(screen.getByText("Inbox"));
    fireEvent.click(screen.getByText("Spam"));
    fireEvent.click(screen.getByRole("button", { name: "Compose" }));
    expect(onSelectLabel.mock.calls).toEqual([["INBOX"], ["SPAM"]]);
    expect(onCompose).toHaveBeenCalledTimes(1);
  });

  it("shows an empty avatar while the profile loads, then initials, name and address", () => {
    const view = mount();
    const avatar = document.querySelector(".sidebar-avatar")!;
    expect(avatar.textContent).toBe("");
    expect(document.querySelector(".sidebar-name")).toBeNull();
    view.rerender(
      <Sidebar
        labels={[]}
        activeLabel="INBOX"
        profile={{ name: "Ada Lovelace", email: "ada@example.com", picture: "" }}
        onSelectLabel={() => {}}
      />,
    );
    expect(document.querySelector(".sidebar-avatar")!.textContent).toBe("AL");
    expect(screen.getByText("Ada Lovelace")).toBeTruthy();
    expect(screen.getByText("ada@example.com")).toBeTruthy();
  });

  it("loads the profile picture without a referrer", () => {
    mount({ profile: { name: "Ada", email: "ada@example.com", picture: "https://example.com/ada.png" } });
    const image = document.querySelector("img.sidebar-avatar")!;
    expect(image.getAttribute("src")).toBe("https://example.com/ada.png");
    expect(image.getAttribute("referrerpolicy")).toBe("no-referrer");
  });

  it("adds the scroll-bar style element once", () => {
    const first = mount();
    first.unmount();
    mount();
    const styles = document.querySelectorAll(`#${SCROLLBAR_STYLE_ID}`);
    expect(styles).toHaveLength(1);
    expect(styles[0]!.textContent).toContain(".sidebar-scroll::-webkit-scrollbar");
    expect(document.querySelector(".sidebar-scroll")).not.toBeNull();
  });
});

describe("Sidebar unread counts", () => {
  const counts = (element: Element | null) => element?.querySelector(".sidebar-row-count")?.textContent ?? null;
  const rowOf = (name: string) =>
    [...document.querySelectorAll(".sidebar-row")].find((r) => r.querySelector(".sidebar-row-text")?.textContent === name) ?? null;

  it("shows a count beside the Inbox, a category and a user label with unread threads, and none at zero", () => {
    mount({
      labels: [{ id: "L1", name: "Receipts", type: "user" }, { id: "L2", name: "Travel", type: "user" }],
      unreadCounts: new Map([["INBOX", 3], ["CATEGORY_SOCIAL", 12], ["L1", 1], ["L2", 0]]),
    });
    expect(counts(rowOf("Inbox"))).toBe("3");
    expect(counts(rowOf("Social"))).toBe("12");
    expect(counts(rowOf("Receipts"))).toBe("1");
    expect(counts(rowOf("Travel"))).toBeNull();
    expect(counts(rowOf("Starred"))).toBeNull();
    expect(rowOf("Inbox")?.getAttribute("aria-description")).toBe("3 unread");
    expect(rowOf("Travel")?.hasAttribute("aria-description")).toBe(false);
  });

  it.each([
    [7, "7"],
    [1234, "1,234"],
    [9999, "9,999"],
    [10000, "9,999+"],
  ])("writes %d as %s", (count, text) => {
    expect(formatUnreadCount(count)).toBe(text);
  });
});
