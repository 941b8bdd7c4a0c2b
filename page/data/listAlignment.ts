// Where the items of a list stood in the list before it, found in one walk
// over both: a refresh of 10,000 rows that moved, added or dropped a few of
// them is matched without a map of every row. Pure functions over plain data.

/** An item whose id the list before did not hold. */
export const NEW_PLACE = -1;
/** An item whose id came earlier in the same list. */
export const REPEATED_PLACE = -2;
const PENDING = -3;

/** Items out of step (arrived above, or passed over) that one walk keeps track of before it gives up. */
export const ALIGN_LIMIT = 64;

/**
 * For each item of `after`, the index of the item with its id in `before`,
 * NEW_PLACE, or REPEATED_PLACE for a second one with the same id (of an id
 * new to `before`). `before`'s ids are distinct. Undefined when more than
 * `limit` items are out of step (items after the last of `before` are not),
 * or an id of `before` comes twice in `after`: a map of every item is then
 * the cheaper way.
 */
export function alignIds<A, B>(
  before: readonly B[],
  after: readonly A[],
  idOfBefore: (item: B) => string,
  idOfAfter: (item: A) => string,
  limit = ALIGN_LIMIT,
): Int32Array | undefined {
  const places = new Int32Array(after.length);
  // Ids of `after` met before their item in `before` (moved up, or new): where they stand in `after`.
  const ahead = new Map<string, number>();
  // Items of `before` passed over (moved down, or gone): their index.
  const behind = new Map<string, number>();
  let pending = 0;
  let b = 0;
  for (let a = 0; a < after.length; ) {
    for (; pending > 0 && b < before.length; b++) {
      const waiting = ahead.get(idOfBefore(before[b]!));
      if (waiting === undefined || places[waiting] !== PENDING) break;
      places[waiting] = b;
      pending--;
    }
    // The very item: in step (lists of the same objects, most of them where they were).
    if (b < before.length && (after[a] as unknown) === before[b]) {
      places[a++] = b++;
      continue;
    }
    const id = idOfAfter(after[a]!);
    if (b < before.length && idOfBefore(before[b]!) === id) {
      places[a++] = b++;
      continue;
    }
    if (ahead.has(id)) {
      places[a++] = REPEATED_PLACE;
      continue;
    }
    const passed = behind.get(id);
    if (passed !== undefined) {
      behind.delete(id);
      places[a++] = passed;
      continue;
    }
    if (b < before.length && !comesSoon(idOfBefore(before[b]!), after, a + 1, idOfAfter, limit)) {
      // The item before is not listed near here: passed over, to be met later or not at all.
      behind.set(idOfBefore(before[b]!), b++);
      if (behind.size > limit) return undefined;
      continue;
    }
    ahead.set(id, a);
    places[a++] = PENDING;
    pending++;
    // Past the end of `before` nothing is out of step: the rest are new (a longer list).
    if (b < before.length && ahead.size > limit) return undefined;
  }
  for (; b < before.length && pending > 0; b++) {
    const waiting = ahead.get(idOfBefore(before[b]!));
    if (waiting !== undefined && places[waiting] === PENDING) {
      places[waiting] = b;
      pending--;
    }
  }
  if (pending === 0) return places;
  // The rest are new, unless one repeats an id of `before` met in step.
  const unplaced = new Set<string>();
  for (const [id, at] of ahead) if (places[at] === PENDING) unplaced.add(id);
  for (const item of before) if (unplaced.has(idOfBefore(item))) return undefined;
  for (let a = 0; a < places.length; a++) if (places[a] === PENDING) places[a] = NEW_PLACE;
  return places;
}

function comesSoon<A>(id: string, after: readonly A[], from: number, idOf: (item: A) => string, within: number): boolean {
  const end = Math.min(after.length, from + within);
  for (let i = from; i < end; i++) if (idOf(after[i]!) === id) return true;
  return false;
}
