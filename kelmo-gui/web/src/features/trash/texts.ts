// Every text of the trash screen, exactly as the system shows it.

export const texts = {
  kicker: 'Recoverable deletion',
  title: 'Trash Bin',
  intro: 'Deleted measurements stay here for 30 days. Restore keeps the original source JSON, jobs, and results attached.',
  loading: 'Loading trashed measurements...',
  empty: 'Trash is empty.',
  emptyHint: 'Measurements moved to trash will appear here until permanent deletion.',
  measurement: 'Measurement',
  deleted: 'Deleted ',
  daysLeft: (n: number) => (n === 1 ? `${n} day left` : `${n} days left`),
  purgeUnavailable: 'Purge date unavailable',
  unsorted: 'Unsorted',
  restore: 'Restore',
  restoring: 'Restoring...',
  deleteForever: 'Delete forever',
  deleting: 'Deleting...',
  confirmDelete: (title: string | null | undefined) =>
    `Delete '${title || 'measurement'}' forever? This cannot be undone.`,
} as const;
