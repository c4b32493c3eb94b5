// What tells one pool row from another of the same name: when it was measured (local time), the array
// profile, the heights and the stimulus, as the result file's own metadata records them.

import type { JsonValue, LocalMeasurementRecord } from '../../native/records.generated';
import { formatDate } from '../../ui/format';
import { texts } from './texts';

const member = (value: JsonValue | undefined, key: string): JsonValue | undefined =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? value[key] : undefined;

function heightsText(value: JsonValue | undefined): string {
  if (!Array.isArray(value)) return '';
  const heights = value.filter((z): z is number => typeof z === 'number' && Number.isFinite(z));
  return heights.length > 0 ? texts.heights(heights.join(', ')) : '';
}

function stimulusText(value: JsonValue | undefined): string {
  if (typeof value !== 'string' || value.trim() === '') return '';
  return texts.stimulus[value as keyof typeof texts.stimulus] ?? value;
}

export function poolRowFacts(record: LocalMeasurementRecord): string {
  const settings = record.measurementMetadataJson;
  const when = record.measuredAt ? formatDate(record.measuredAt) : '';
  return [when, record.profile, heightsText(member(settings, 'measurementZMm')), stimulusText(member(settings, 'stimulusType'))]
    .filter((fact) => fact !== '')
    .join(' · ');
}
