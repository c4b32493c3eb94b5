import { describe, expect, it } from 'vitest';
import type { JsonValue, LocalMeasurementRecord } from '../../native/records.generated';
import { poolRowFacts } from './rowFacts';

// Built from the local clock, so the expected text holds in any time zone.
const at = (hour: number, minute: number) => new Date(2026, 4, 16, hour, minute).toISOString();

const record = (measuredAt: string, profile: string, settings: JsonValue): LocalMeasurementRecord =>
  ({ jsonPath: 'r/Air.json', displayName: 'Air', measuredAt, profile, measurementMetadataJson: settings }) as LocalMeasurementRecord;

describe('what tells pool rows apart', () => {
  it.each([
    [
      'time, profile, heights and stimulus',
      record(at(10, 5), '3x3_10mic', { measurementZMm: [20, 50], stimulusType: 'sweep' }),
      '16 May 2026, 10:05 · 3x3_10mic · 20, 50 mm · Sweep',
    ],
    [
      'a second run of the same name differs by time, heights and stimulus',
      record(at(10, 9), '3x3_10mic', { measurementZMm: [30.5], stimulusType: 'pinknoise' }),
      '16 May 2026, 10:09 · 3x3_10mic · 30.5 mm · Pink noise',
    ],
    ['an unknown stimulus is shown as recorded', record(at(9, 0), '4x4_18mic', { stimulusType: 'mls' }), '16 May 2026, 09:00 · 4x4_18mic · mls'],
    ['metadata that is not an object adds nothing', record(at(9, 0), '4x4_18mic', null), '16 May 2026, 09:00 · 4x4_18mic'],
    ['heights that are not numbers are left out', record('', '', { measurementZMm: ['x', null], stimulusType: ' ' }), ''],
  ])('%s', (_what, given, text) => expect(poolRowFacts(given)).toBe(text));
});
