import { describe, expect, it, vi } from "vitest";
import { PALETTE_COMMANDS, matchCommands, runCommand } from "./commands";

const labels = (query: string) => matchCommands(query).map((command) => command.label);

describe("palette matching", () => {
  it("lists all fourteen commands in table order for a blank query", () => {
    expect(labels("")).toHaveLength(14);
    expect(labels("   ")).toEqual(PALETTE_COMMANDS.map((command) => command.label));
  });

  it.each([
    ["in", ["Inbox", "Settings"]],
    ["st", ["Starred"]],
    ["s", ["Starred", "Sent", "Drafts", "Spam", "Trash", "Social", "Updates", "Forums", "Promotions", "Compose", "Search", "Settings"]],
    ["THEME", ["Toggle theme"]],
    [" t", ["Toggle theme"]],
    [" i", []],
    ["zzz", []],
  ])("%j matches %j", (query, expected) => {
    expect(labels(query)).toEqual(expected);
  });
});

describe("running a command", () => {
  const handlers = () => ({
    onNavigate: vi.fn(), onSearch: vi.fn(), onSettings: vi.fn(), onCompose: vi.fn(), onToggleTheme: vi.fn(),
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
  ] as const)("%s calls %s", (id, handler) => {
    const h = handlers();
    runCommand(PALETTE_COMMANDS.find((command) => command.id === id)!, h);
    expect(h[handler]).toHaveBeenCalledOnce();
    expect(h.onNavigate).not.toHaveBeenCalled();
  });
});
