// Values that keep their identity while their content stays, so a context or a memo that holds them changes
// only when something in them does.

import { useRef } from 'react';

// The one empty list an absent answer stands for, instead of a new `[]` on every render.
export const none: never[] = Object.freeze([]) as unknown as never[];

const sameMembers = (before: Record<string, unknown>, now: Record<string, unknown>) => {
  const keys = Object.keys(now);
  return keys.length === Object.keys(before).length && keys.every((key) => Object.is(before[key], now[key]));
};

// The object of the render before while every member is the same.
export function useShallowStable<T extends object>(value: T): T {
  const kept = useRef(value);
  if (!sameMembers(kept.current as Record<string, unknown>, value as Record<string, unknown>)) kept.current = value;
  return kept.current;
}

// The list of the render before while it holds the same items in the same order.
export function useStableList<T>(list: T[]): T[] {
  const kept = useRef(list);
  const before = kept.current;
  if (before.length !== list.length || list.some((item, i) => !Object.is(item, before[i]))) kept.current = list;
  return kept.current;
}
