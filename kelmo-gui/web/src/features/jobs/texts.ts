// Every text of the analysis bubble, exactly as the system shows it.

export const texts = {
  check: 'Check',
  failedCount: (n: number) => `${n} failed`,
  ready: 'Ready',
  open: 'Open',
  waiting: 'Waiting',
  stopping: 'Stopping',
  running: 'Running',
  close: 'Close',
  addPhoto: 'Add photo',
  addPhotoLabel: 'Add photo to this measurement',
  experiment: 'Experiment',
  standard: 'Standard',
  openAnalysis: 'Open Analysis',
  dismissFailed: 'Dismiss failed',
} as const;
