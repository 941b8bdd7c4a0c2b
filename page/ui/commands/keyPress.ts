// One key press as resolution sees it, and the Meta/Ctrl and Shift rules that
// decide whether a key of a command or a key map matches it.
import type { KeyChord } from "./registry";

/** What resolution needs to know of one key-down event. */
export interface KeyPress {
  /** The key-down event's `key`: what the layout typed, kept as typed for the text fields. */
  key: string;
  /** The key-down event's `code`, the physical key, where the event carries it. */
  code?: string;
  /** Tag name of the element the key was typed into. */
  targetTag: string | undefined;
  ctrl: boolean;
  meta: boolean;
  shift: boolean;
  /** Caps Lock was on: a capital letter then says nothing about Shift. */
  capsLock?: boolean;
}

const TEXT_FIELD_TAGS = new Set(["INPUT", "TEXTAREA", "SELECT"]);

export function inTextField(press: KeyPress): boolean {
  return press.targetTag !== undefined && TEXT_FIELD_TAGS.has(press.targetTag.toUpperCase());
}

const LETTER_KEY_CODE = /^Key([A-Z])$/;
const NON_LATIN_LETTER = /^(?=\p{L}$)\P{Script=Latin}$/u;

/**
 * The key a press stands for among the shortcuts, lower-cased. A letter of a
 * non-Latin layout (Cyrillic, Greek, …) can be no shortcut's key, so it stands
 * for the Latin letter of its physical key, as the shortcuts of a US layout sit
 * (GTK's accelerators do the same). Latin layouts keep the letter they type, so
 * z stays where a German or French keyboard prints it.
 */
export function shortcutKey(press: KeyPress): string {
  return typedKey(press).toLowerCase();
}

function typedKey(press: KeyPress): string {
  const physical = press.code === undefined ? null : LETTER_KEY_CODE.exec(press.code);
  if (physical === null || !NON_LATIN_LETTER.test(press.key)) return press.key;
  const letter = physical[1]!;
  return press.key === press.key.toLowerCase() ? letter.toLowerCase() : letter;
}

const DIGIT_KEY_CODE = /^Digit([0-9])$/;

/**
 * The digit of a digit-row key that typed a letter: on AZERTY the 0 key types
 * "à" and gives "0" only with Shift. With Ctrl held it stands for its
 * digit, as in browsers, so Ctrl+0 resets the zoom there too.
 */
function shiftedDigit(press: KeyPress): string | undefined {
  const digit = press.code === undefined ? null : DIGIT_KEY_CODE.exec(press.code);
  return digit !== null && /^\p{L}$/u.test(press.key) ? digit[1] : undefined;
}

/**
 * A chord with `meta` wants Meta or Ctrl held and does not look at Shift; one
 * with `shift` alone wants Shift held (a capital letter counts) and refuses
 * Ctrl and Meta. A plain chord refuses Ctrl and Meta but ignores Shift and
 * Alt, so Shift+E acts as "e".
 */
export function chordMatches(chord: KeyChord, press: KeyPress): boolean {
  const metaHeld = press.meta || press.ctrl;
  if (chord.key !== shortcutKey(press) && !(chord.meta && metaHeld && chord.key === shiftedDigit(press))) return false;
  if (chord.meta && !metaHeld) return false;
  if (chord.shift && !press.shift && !capitalWithoutCapsLock(press)) return false;
  return Boolean(chord.meta) || !metaHeld;
}

/**
 * A capital letter is typed with Shift, even where the event does not say so
 * (synthetic input), unless Caps Lock made it capital: then "J" is plain j.
 */
function capitalWithoutCapsLock(press: KeyPress): boolean {
  const key = typedKey(press);
  return press.capsLock !== true && key.length === 1 && key !== key.toLowerCase();
}
