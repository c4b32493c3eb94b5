// Where a result's measurement came from, as its result file records it: the calibration that corrected
// the spectra and, for a run on the simulated rig, the rig. Shown beside the result and in its figures.

import { texts } from './texts';

const record = (value: unknown): Record<string, unknown> | null =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

// "external_cache" reads "External Cache".
const words = (kind: string) =>
  kind
    .split('_')
    .filter((p) => p !== '')
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1))
    .join(' ');

export function calibrationText(dataset: unknown): string {
  const calibration = record(record(record(dataset)?.metadata)?.calibration);
  const kind = text(calibration?.sourceKind);
  const asset = text(calibration?.assetName);
  if (!kind && !asset) return '';
  return kind && asset ? `${words(kind)} (${asset})` : words(kind) || asset;
}

export function rigText(dataset: unknown): string {
  return text(record(record(record(dataset)?.metadata)?.hardware)?.rigId) === 'simulated' ? texts.simulatedRig : '';
}

// One line: "Calibration: Builtin Fallback (AAC10_...json) · Rig: simulated", or empty when the file says nothing.
export function provenanceLine(dataset: unknown): string {
  const calibration = calibrationText(dataset);
  const rig = rigText(dataset);
  return [calibration && texts.calibrationLine(calibration), rig && texts.rigLine(rig)].filter(Boolean).join(' · ');
}
