// Forms filled from the service keep what the user typed: when a record arrives (late, or changed by a
// poll) it fills every field except those the user changed since the form was last filled or saved.

export type Touched<T> = ReadonlySet<keyof T>;

export function refill<T extends object>(incoming: T, held: T, touched: Touched<T>): T {
  if (touched.size === 0) return incoming;
  const next = { ...incoming };
  for (const key of touched) next[key] = held[key];
  return next;
}

// The same for a form per record (keyed by id): a record the user has not touched takes the answer whole.
export function refillEach<T extends object>(
  incoming: Record<number, T>,
  held: Record<number, T>,
  touched: Readonly<Record<number, Touched<T>>>,
): Record<number, T> {
  const next: Record<number, T> = {};
  for (const [key, record] of Object.entries(incoming)) {
    const id = Number(key);
    const mine = touched[id];
    next[id] = mine && held[id] ? refill(record, held[id]!, mine) : record;
  }
  return next;
}

export const touching = <T>(touched: Touched<T>, change: Partial<T>): Touched<T> =>
  new Set([...touched, ...(Object.keys(change) as Array<keyof T>)]);
