// Shallow comparison of flat records: values rebuilt often (every second,
// every poll) that seldom change, kept as the same object while they do not.

/**
 * True for the same record, for two nulls, and for two records whose fields
 * hold the same values, `ignored` fields aside.
 */
export function sameRecord<T extends object>(
  a: T | null | undefined,
  b: T | null | undefined,
  ignored: readonly (keyof T)[] = [],
): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)] as (keyof T)[]);
  for (const key of keys) {
    if (!ignored.includes(key) && !Object.is(a[key], b[key])) return false;
  }
  return true;
}
