// One key press as resolution sees it, and the Meta/Ctrl and Shift rules that
// decide whether a key of a command or a key map matches it.
import type { KeyChord } from "./registry";

/** What resolution needs to know of one key-down event. */
export interface KeyPress {
  key: string;
  /** Tag name of the element the key was typed into. */
  targetTag: string | undefined;
  ctrl: boolean;
  meta: boolean;
  shift: boolean;
}

const TEXT_FIELD_TAGS = new Set(["INPUT", "TEXTAREA", "SELECT"]);

export function inTextField(press: KeyPress): boolean {
  return press.targetTag !== undefined && TEXT_FIELD_TAGS.has(press.targetTag.toUpperCase());
}

/**
 * A chord with `meta` wants Meta or Ctrl held and does not look at Shift; one
 * with `shift` alone wants Shift held (a capital letter counts) and refuses
 * Ctrl and Meta. A plain chord refuses Ctrl and Meta but ignores Shift and
 * Alt, so Shift+E acts as "e".
 */
export function chordMatches(chord: KeyChord, press: KeyPress): boolean {
  if (chord.key !== press.key.toLowerCase()) return false;
  const metaHeld = press.meta || press.ctrl;
  if (chord.meta && !metaHeld) return false;
  if (chord.shift && !press.shift && !isUpperCaseLetter(press.key)) return false;
  return Boolean(chord.meta) || !metaHeld;
}

/** A capital letter is typed with Shift, even where the event does not say so (synthetic input). */
function isUpperCaseLetter(key: string): boolean {
  return key.length === 1 && key !== key.toLowerCase();
}
