// An element's class attribute from its classes, in order; empty and absent ones are left out.
export function classNames(...names: (string | false | null | undefined)[]): string {
  return names.filter(Boolean).join(' ');
}
