import { useEffect, useMemo } from "preact/hooks";
import type { SearchRow } from "../../data/search";
import { threadRowName } from "../ThreadRow";
import { formatListDate } from "../formatListDate";
import { fieldKeyHandler } from "../keymap";
import { useKeyFieldAfterPaint } from "../keyField";
import { useServices } from "../services";
import { createSearchState } from "./searchState";
import * as look from "./overlayStyles";
import { FloatingPanel } from "./FloatingPanel";
import "./overlay.css";

export interface SearchOverlayProps {
  onSelect: (threadId: string) => void;
  onClose: () => void;
}

export interface SearchPanelProps extends SearchOverlayProps {
  /** Runs one search; rejects with the reason it failed. */
  search: (query: string) => Promise<SearchRow[]>;
}

/** The overlay wired to the page's search. */
export function SearchOverlay(props: SearchOverlayProps) {
  const { search } = useServices();
  return <SearchPanel {...props} search={search} />;
}

function MagnifyingGlass() {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2"
      stroke-linecap="round" stroke-linejoin="round" style={{ color: "var(--text-muted)", flexShrink: 0 }} aria-hidden="true">
      <circle cx="11" cy="11" r="7" />
      <path d="M20 20l-4-4" />
    </svg>
  );
}

export function SearchPanel({ search, onSelect, onClose }: SearchPanelProps) {
  const state = useMemo(() => createSearchState(search), []);
  const inputRef = useKeyFieldAfterPaint<HTMLInputElement>("search");

  useEffect(() => {
    return () => state.dispose();
  }, []);

  const onKeyDown = fieldKeyHandler({
    arrowdown: () => state.moveHighlight(1),
    arrowup: () => state.moveHighlight(-1),
    enter: () => {
      const chosen = state.highlightedRow();
      if (chosen) onSelect(chosen.id);
    },
    escape: onClose,
  });

  const results = state.results.value;
  const failure = state.failure.value;
  const showNoResults = state.query.value.trim() !== "" && !state.searching.value && results.length === 0 && failure === null;

  return (
    <FloatingPanel testId="search-overlay" label="Search" onClose={onClose}>
      <div style={look.inputRow}>
        <MagnifyingGlass />
        <input
          ref={inputRef}
          {...look.quietInputProps}
          placeholder="Search emails..."
          role="combobox"
          aria-label="Search emails"
          aria-expanded={results.length > 0}
          aria-controls="search-results"
          aria-activedescendant={results.length > 0 ? `search-result-${state.highlighted.value}` : undefined}
          style={look.input}
          value={state.query.value}
          onInput={(event) => state.setQuery((event.currentTarget as HTMLInputElement).value)}
          onKeyDown={onKeyDown}
        />
        {state.searching.value && <span style={{ color: "var(--text-muted)", fontSize: "12px" }}>...</span>}
      </div>
      {results.length > 0 && (
        <div style={look.list} id="search-results" role="listbox" aria-label="Search results">
          {results.map((result, index) => (
            <div
              key={result.id}
              id={`search-result-${index}`}
              role="option"
              aria-selected={index === state.highlighted.value}
              aria-label={threadRowName(result)}
              class={look.rowClass(index === state.highlighted.value)}
              onMouseEnter={() => (state.highlighted.value = index)}
              onClick={() => onSelect(result.id)}
            >
              <span style={{ ...look.oneLine, width: "140px", flexShrink: 0, color: "var(--text)" }}>{result.sender.name}</span>
              <span style={{ ...look.oneLine, flex: 1, minWidth: 0 }}>
                <span style={{ color: "var(--text)" }}>{result.subject}</span>
                <span style={{ color: "var(--text-muted)", marginLeft: "8px" }}>{result.snippet}</span>
              </span>
              <span style={{ ...look.oneLine, color: "var(--text-muted)", fontSize: "12px", flexShrink: 0 }}>
                {formatListDate(result.date)}
              </span>
            </div>
          ))}
        </div>
      )}
      {showNoResults && <div style={look.emptyNote}>No results</div>}
      {failure !== null && !state.searching.value && (
        <div style={look.emptyNote} role="alert">
          {failure}
        </div>
      )}
    </FloatingPanel>
  );
}
