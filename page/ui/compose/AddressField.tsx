// A recipient field with suggestions for the address being typed: the arrow
// keys move among them, Enter or Tab takes one, Escape closes the list
// without reaching the form's own keys.
import type { RefObject } from "preact";
import { useState } from "preact/hooks";
import { completeToken, currentToken, fieldAddresses, suggestAddresses } from "../../data/addressBook";
import type { Address } from "../../data/mime/addresses";
import { formatAddress } from "../../data/recipients";

export interface AddressFieldProps {
  label: "To" | "Cc" | "Bcc";
  value: string;
  onChange: (value: string) => void;
  /** The addresses to draw suggestions from; undefined while unknown. */
  book: ReadonlyMap<string, Address> | undefined;
  /** Left out of the suggestions: the user's own addresses. */
  own: readonly string[];
  /** The field's address problem, shown when the user tried to send. */
  invalid?: boolean;
  inputRef?: RefObject<HTMLInputElement>;
  onFocus?: () => void;
}

export function AddressField(props: AddressFieldProps) {
  const { label, value } = props;
  const [open, setOpen] = useState(false);
  const [highlighted, setHighlighted] = useState(0);
  const typed = currentToken(value);
  const suggestions = open && props.book ? suggestAddresses(props.book, typed, [...props.own, ...fieldAddresses(value)]) : [];
  const listId = `compose-${label.toLowerCase()}-suggestions`;

  const choose = (address: Address) => {
    props.onChange(completeToken(value, address));
    setOpen(false);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (suggestions.length === 0) return;
    const key = event.key;
    if (key === "ArrowDown" || key === "ArrowUp") {
      const step = key === "ArrowDown" ? 1 : -1;
      setHighlighted((index) => Math.max(0, Math.min(suggestions.length - 1, index + step)));
    } else if (key === "Enter" && !event.ctrlKey && !event.metaKey) {
      choose(suggestions[Math.min(highlighted, suggestions.length - 1)]!);
    } else if (key === "Tab" && !event.shiftKey) {
      // Tab takes the suggestion and goes on to the next field, as it does without one:
      // "aiko", Tab, the subject typed at once lands in Subject.
      choose(suggestions[Math.min(highlighted, suggestions.length - 1)]!);
      return;
    } else if (key === "Escape") {
      setOpen(false);
    } else {
      return;
    }
    event.preventDefault();
    event.stopPropagation();
  };

  return (
    <div class="compose-address">
      <input
        ref={props.inputRef}
        class="compose-field"
        type="text"
        placeholder={label}
        aria-label={label}
        aria-invalid={props.invalid ? "true" : undefined}
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={suggestions.length > 0}
        aria-controls={listId}
        aria-activedescendant={suggestions.length > 0 ? `${listId}-${highlighted}` : undefined}
        value={value}
        onInput={(event) => {
          props.onChange((event.currentTarget as HTMLInputElement).value);
          setOpen(true);
          setHighlighted(0);
        }}
        onKeyDown={onKeyDown}
        onFocus={props.onFocus}
        onBlur={() => setOpen(false)}
      />
      {suggestions.length > 0 ? (
        <ul class="compose-suggestions" id={listId} role="listbox" aria-label={`${label} suggestions`}>
          {suggestions.map((address, index) => (
            <li
              key={address.email}
              id={`${listId}-${index}`}
              role="option"
              aria-selected={index === highlighted}
              class={index === highlighted ? "compose-suggestion highlighted" : "compose-suggestion"}
              // Before the field's blur closes the list.
              onMouseDown={(event) => {
                event.preventDefault();
                choose(address);
              }}
            >
              {formatAddress(address)}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
