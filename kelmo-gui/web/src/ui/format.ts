// How times and byte sizes read on every screen.

const dateFormat = new Intl.DateTimeFormat('en-GB', { dateStyle: 'medium', timeStyle: 'short' });

// "16 May 2026, 10:00" in the viewer's time zone; an empty value is a dash, text that is no time stays as it is.
export function formatDate(value: string | number | null | undefined): string {
  if (value === null || value === undefined || value === '') return '—';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return String(value);
  return dateFormat.format(date);
}

// The date part alone (what precedes the first comma).
export const formatDay = (value: string | number | null | undefined) => formatDate(value).split(',')[0]!;

export function formatBytes(size: number): string {
  if (size < 1024) return `${size} B`;
  if (size < 1024 * 1024) return `${(size / 1024).toFixed(1)} KB`;
  return `${(size / (1024 * 1024)).toFixed(1)} MB`;
}

// The pieces of a text cut after each joint of a file name or path ("_", ".", "/", "\\"), for a line that may
// break there: a calibration file name is one word of fifty letters.
export function nameJoints(text: string): string[] {
  return text.split(/(?<=[_./\\])(?=.)/);
}
