// Structural sharing between two pushed documents: the parts of next that
// equal the held document's are replaced by the held values, so that a
// component reading a row, a list or a record sees the same object until
// its own data changed, and a memoised row does not redraw.
//
//   const held = share(prev, next);
//   held.workstations[3] === prev.workstations[3]  // when that row is unchanged
//
// Items of a list that carry a text `key` (workstation rows) are matched by
// key, so a row inserted above another does not make it look changed.
// next is a fresh document of the core's and is changed in place.

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => v !== null && typeof v === "object";

function keyOf(v: unknown): string | undefined {
  return isObj(v) && typeof v.key === "string" ? v.key : undefined;
}

export function share<T>(prev: unknown, next: T): T {
  if (Object.is(prev, next)) return prev as T;
  if (!isObj(prev) || !isObj(next)) return next;
  if (Array.isArray(next)) {
    if (!Array.isArray(prev)) return next;
    let byKey: Map<string, unknown> | undefined;
    let same = prev.length === next.length;
    for (let i = 0; i < next.length; i++) {
      const item: unknown = next[i];
      const k = keyOf(item);
      let old: unknown = prev[i];
      if (k !== undefined && keyOf(old) !== k) {
        byKey ??= new Map(prev.flatMap((p) => (keyOf(p) === undefined ? [] : [[keyOf(p)!, p]])));
        old = byKey.get(k);
      }
      const s = share(old, item);
      if (s !== item) next[i] = s;
      if (s !== prev[i]) same = false;
    }
    return (same ? prev : next) as T;
  }
  if (Array.isArray(prev)) return next;
  // next itself becomes the result when anything differs, its unchanged
  // members swapped for the held ones: no copy of a changed record is made.
  const n = next as Obj;
  const keys = Object.keys(n);
  let same = keys.length === Object.keys(prev).length;
  for (const k of keys) {
    const s = share(prev[k], n[k]);
    if (s !== n[k]) n[k] = s;
    if (s !== prev[k] || !(k in prev)) same = false;
  }
  return (same ? prev : next) as T;
}
