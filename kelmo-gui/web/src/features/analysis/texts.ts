// Every text of the analysis tab, exactly as the system shows it.

export const texts = {
  selectMeasurement: 'Select a measurement',
  selectToStart: 'Select a measurement to start.',
  node: 'Node',
  selectNode: 'Select node',
  runMissing: 'Run missing',
  queueing: 'Queueing…',
  clearAll: 'Clear all',
  confirmClear: 'Confirm clear',
  clearing: 'Clearing…',
  startAnalysis: 'Start analysis',
  submitting: 'Submitting…',
  more: 'More',
  yourAnalysis: 'Your analysis',
  lastRun: 'Last run',
  trackingOther: ' · tracking other measurement',
  moreJobs: (n: number) => `+${n} more`,
  showLess: 'Show less',
} as const;
