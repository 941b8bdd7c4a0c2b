import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import postcss from "postcss";

// The build reads a sheet that lost a brace as valid CSS: an unclosed rule
// takes every later rule in as nested under it, and those rules then match
// nothing. The page's sheets nest no rules, so any nesting is such a fault.

const pageRoot = join(import.meta.dirname);

function styleSheetsUnder(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return styleSheetsUnder(path);
    return entry.name.endsWith(".css") ? [path] : [];
  });
}

/** What is wrong with a sheet's structure: a parse error, or rules nested in rules. */
function styleSheetFaults(css: string, from: string): string[] {
  let root: postcss.Root;
  try {
    root = postcss.parse(css, { from });
  } catch (error) {
    return [error instanceof postcss.CssSyntaxError ? error.message : String(error)];
  }
  const faults: string[] = [];
  root.walkRules((rule) => {
    if (rule.parent?.type !== "rule") return;
    const line = rule.source?.start?.line ?? 0;
    faults.push(`${from}:${line}: "${rule.selector}" is nested in "${(rule.parent as postcss.Rule).selector}"`);
  });
  return faults;
}

describe("the page's style sheets", () => {
  const sheets = styleSheetsUnder(pageRoot);

  it("are found", () => {
    expect(sheets.map((path) => relative(pageRoot, path))).toEqual(
      expect.arrayContaining(["styles.css", "ui/views.css", "ui/reader/reader.css", "ui/compose/compose.css"]),
    );
  });

  it.each(sheets.map((path) => [relative(pageRoot, path), path]))("%s parses with no rule nested in a rule", (_name, path) => {
    expect(styleSheetFaults(readFileSync(path, "utf8"), path)).toEqual([]);
  });
});

describe("styleSheetFaults", () => {
  it.each([
    ["a rule left open before the next", ".bar span {\n  width: 40%;\n\n.failure { color: red; }\n"],
    ["a rule nested in a closed rule", ".list { color: red; .row { color: blue; } }\n"],
    ["a nested rule inside a media rule", "@media (min-width: 1px) { .a { .b { color: red; } } }\n"],
    ["a brace closed twice", ".a { color: red; } }\n.b { color: blue; }\n"],
    ["a missed semicolon", ".a {\n  color: red\n  background: blue;\n}\n"],
  ])("finds %s", (_name, css) => {
    expect(styleSheetFaults(css, "sheet.css")).not.toEqual([]);
  });

  it.each([
    ["rules in media and keyframes", "@media (prefers-reduced-motion: reduce) { .a { transition: none; } }\n@keyframes k { from { opacity: 0; } to { opacity: 1; } }\n"],
    ["a pseudo-element rule and comments", "/* {{ */ .a::after { content: \"}\"; }\n"],
  ])("passes %s", (_name, css) => {
    expect(styleSheetFaults(css, "sheet.css")).toEqual([]);
  });
});
