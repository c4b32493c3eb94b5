// How a saved result is named in lists, legends and file names.

import type { AnalysisResult } from '../../workspace/types';

const lastSegment = (path: string) => path.slice(path.lastIndexOf('/') + 1);
const withoutExtension = (name: string) => (name.lastIndexOf('.') >= 0 ? name.slice(0, name.lastIndexOf('.')) : name);

export function resultLabel(result: AnalysisResult): string {
  const profile = result.experimentProfileName;
  if (result.runMode === 'EXPERIMENT' && profile) {
    // Version 0 is a real version, so only an absent one is left out.
    return result.experimentProfileVersion != null ? `${profile} · v${result.experimentProfileVersion}` : profile;
  }
  const dataFile = result.dataFile ?? '';
  const segment = lastSegment(dataFile);
  return withoutExtension(segment === '' ? dataFile : segment);
}

export function resultFileBase(result: AnalysisResult): string {
  const segment = lastSegment(result.dataFile ?? '');
  return withoutExtension(segment === '' ? result.runId : segment);
}

const summaryNumber = (n: number) => (Number.isInteger(n) ? String(n) : String(Math.round(n * 10) / 10));

const runDate = new Intl.DateTimeFormat('en-GB', { dateStyle: 'medium', timeStyle: 'short' });

export function formatRunTime(text: string | null | undefined): string {
  const ms = Date.parse(text ?? '');
  return Number.isNaN(ms) ? (text ?? '') : runDate.format(ms);
}

// The run pickers' text: when it ran, then its frequency span (or the run id's start) and its epochs.
export function runSummary(result: AnalysisResult): string {
  const span =
    typeof result.freqMin === 'number' && typeof result.freqMax === 'number'
      ? `${summaryNumber(result.freqMin)}-${summaryNumber(result.freqMax)} Hz`
      : result.runId.slice(0, 8);
  const epochs = typeof result.epochs === 'number' ? ` · ${result.epochs} epochs` : '';
  return `${formatRunTime(result.generatedAt)} · ${span}${epochs}`;
}
