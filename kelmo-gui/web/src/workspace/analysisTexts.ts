// The refusals and notices of the analysis actions, exactly as the system shows them.

export const analysisTexts = {
  noDataset: 'Upload or load a valid JSON measurement file first.',
  stillLocal: 'This measurement is still local. Sync it before starting cloud compute.',
  noNode: 'No compute server is available yet.',
  signIn: 'Sign in before starting analysis.',
  localEntry: (title: string) => `'${title}' is local. Sync it before starting cloud analysis.`,
  noSourcePath: (title: string) => `'${title}' has no source JSON path.`,
  autoStarted: (title: string) => `Auto analysis started for '${title}'.`,
  started: (title: string) => `Analysis started for '${title}'. Track it in Analysis when ready.`,
  // What replaces a start notice once its job has ended.
  jobEnded: (title: string, status: string) =>
    status === 'SUCCEEDED'
      ? `Analysis finished for '${title}'.`
      : status === 'CANCELLED'
        ? `Analysis cancelled for '${title}'.`
        : `Analysis failed for '${title}'.`,
  startFailed: (title: string, error: string) => `Could not start analysis for '${title}': ${error}`,
  gone: 'Measurement is no longer available.',
  queued: (queued: number, skipped: number) =>
    queued > 0
      ? `Queued ${queued} missing analyses. Skipped ${skipped}.`
      : `No missing analyses were queued. Skipped ${skipped}.`,
  cleared: (jobs: number, results: number) => `Cleared ${jobs} analyses and ${results} saved results.`,
  cancelled: 'Analysis cancelled.',
  cancelRequested: 'Cancellation requested. The worker will stop at the next safe checkpoint.',
  experimentsQueued: (title: string | null) => (title ? `Queued experiment runs for '${title}'.` : 'Queued experiment runs.'),
  autoOffline: 'Measurement saved locally. Automatic analysis is disabled while this PC is offline.',
  autoSignIn: 'Measurement saved locally. Sign in to start automatic analysis.',
  autoSignInAgain: 'Measurement saved locally. Sign in again before automatic analysis.',
  autoNoNode: 'Measurement saved locally. No compute server is available for automatic analysis.',
  autoFailed: (error: string) => `Measurement saved locally. Auto analysis queue failed: ${error}`,
} as const;
