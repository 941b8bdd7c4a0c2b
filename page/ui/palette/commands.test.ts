import { describe, expect, it, vi } from "vitest";
import { PALETTE_COMMANDS, availableCommands, matchCommands, runCommand } from "./commands";

const labels = (query: string) => matchCommands(query, availableCommands(false)).map((command) => command.label);

describe("palette matching", () => {
  it("lists the fourteen first commands, then the triage ones, in table order for a blank query", () => {
    expect(labels("")).toHaveLength(24);
    expect(labels("").slice(12, 14)).toEqual(["Toggle theme", "Settings"]);
    expect(labels("   ")).toEqual(availableCommands(false).map((command) => command.label));
  });

  it("lists Reply all and Forward only while a thread is open", () => {
    expect(labels("")).not.toContain("Forward");
    const open = matchCommands("", availableCommands(true)).map((command) => command.label);
    expect(open).toHaveLength(26);
    expect(open).toEqual(expect.arrayContaining(["Reply all", "Forward"]));
    expect(matchCommands("forw", availableCommands(true)).map((command) => command.label)).toEqual(["Forward"]);
  });

  it("lists Attach files only while a compose form is open", () => {
    expect(labels("attach")).toEqual([]);
    expect(matchCommands("attach", availableCommands(false, undefined, true)).map((command) => command.label)).toEqual(["Attach files"]);
  });

  it.each([
    ["in", ["Inbox", "Settings"]],
    ["st", ["Starred"]],
    ["s", ["Starred", "Sent", "Drafts", "Spam", "Trash", "Social", "Updates", "Forums", "Promotions", "Compose", "Search", "Settings", "Mark as unread", "Mark as read", "Report spam", "Label as...", "Select all", "Mark as important", "Mark as not important", "Keyboard shortcuts"]],
    ["THEME", ["Toggle theme"]],
    [" t", ["Toggle theme", "Move to..."]],
    // The importance commands hold " i"; nothing else does.
    [" i", ["Mark as important", "Mark as not important"]],
    [" q", []],
    ["zzz", []],
  ])("%j matches %j", (query, expected) => {
    expect(labels(query)).toEqual(expected);
  });
});

describe("running a command", () => {
  const handlers = () => ({
    onNavigate: vi.fn(), onSearch: vi.fn(), onSettings: vi.fn(), onCompose: vi.fn(), onToggleTheme: vi.fn(),
    onReplyAll: vi.fn(), onForward: vi.fn(), onAttachFiles: vi.fn(),
  });

  it("navigates with the command's label id, including Trash", () => {
    const h = handlers();
    runCommand(PALETTE_COMMANDS.find((command) => command.id === "TRASH")!, h);
    expect(h.onNavigate).toHaveBeenCalledWith("TRASH");
  });

  it.each([
    ["search", "onSearch"],
    ["settings", "onSettings"],
    ["compose", "onCompose"],
    ["toggleTheme", "onToggleTheme"],
    ["replyAll", "onReplyAll"],
    ["forward", "onForward"],
    ["attachFiles", "onAttachFiles"],
  ] as const)("%s calls %s", (id, handler) => {
    const h = handlers();
    runCommand(PALETTE_COMMANDS.find((command) => command.id === id)!, h);
    expect(h[handler]).toHaveBeenCalledOnce();
    expect(h.onNavigate).not.toHaveBeenCalled();
  });
});
