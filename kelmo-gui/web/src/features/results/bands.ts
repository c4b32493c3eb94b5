// Band averages and the rows the result charts and exports draw from.

import { estimatedAbsorption, type ResultArtifact } from './artifact';

export type BandMode = 'full' | 'third_octave' | 'octave';
export type AxisScale = 'log' | 'linear';

export const bandModes: readonly BandMode[] = ['full', 'third_octave', 'octave'];
export const axisScales: readonly AxisScale[] = ['log', 'linear'];

export const thirdOctaveCentres = [
  50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300,
  8000, 10000,
] as const;
export const octaveCentres = [63, 125, 250, 500, 1000, 2000, 4000, 8000] as const;

// Rows are collected by a frequency written with six decimals, so 1000 and 1000.0000001 are one row.
export const frequencyKey = (f: number) => f.toFixed(6);

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function sortedPairs(frequencies: readonly number[], values: readonly number[]): Array<[number, number]> {
  const pairs: Array<[number, number]> = [];
  const count = Math.min(frequencies.length, values.length);
  for (let i = 0; i < count; i++)
    if (isFiniteNumber(frequencies[i]) && isFiniteNumber(values[i])) pairs.push([frequencies[i], values[i]]);
  return pairs.sort((a, b) => a[0] - b[0]);
}

// The mean of the values inside each nominal band, both edges included. Bands are built from the nominal
// centres, so neighbours may overlap or leave a small gap; a band without values is left out.
export function bandAverage(frequencies: readonly number[], values: readonly number[], mode: BandMode): Map<string, number> {
  const out = new Map<string, number>();
  if (mode === 'full') return out;
  const pairs = sortedPairs(frequencies, values);
  const centres = mode === 'octave' ? octaveCentres : thirdOctaveCentres;
  const factor = mode === 'octave' ? Math.SQRT2 : 2 ** (1 / 6);
  for (const centre of centres) {
    const low = centre / factor;
    const high = centre * factor;
    let sum = 0;
    let count = 0;
    for (const [f, v] of pairs)
      if (f >= low && f <= high) {
        sum += v;
        count++;
      }
    if (count > 0) out.set(frequencyKey(centre), sum / count);
  }
  return out;
}

export interface ResultRow {
  freq: number;
  estimatedReal: number | null;
  estimatedImag: number | null;
  referenceReal: number | null;
  referenceImag: number | null;
  estimatedAbsorption: number | null;
  referenceAbsorption: number | null;
}

const clampUnit = (v: number | null) => (v === null ? null : Math.min(1, Math.max(0, v)));

// Samples by key; a repeated key keeps its last pair.
function samplesByKey(frequencies: readonly number[], values: readonly number[] | undefined): Map<string, number> {
  const out = new Map<string, number>();
  if (!values) return out;
  const count = Math.min(frequencies.length, values.length);
  for (let i = 0; i < count; i++)
    if (isFiniteNumber(frequencies[i]) && isFiniteNumber(values[i])) out.set(frequencyKey(frequencies[i]), values[i]);
  return out;
}

export function resultRows(artifact: ResultArtifact, mode: BandMode): ResultRow[] {
  const f = artifact.freq;
  const series = [
    artifact.impedance_est.real,
    artifact.impedance_est.imag,
    artifact.impedance_ref?.real,
    artifact.impedance_ref?.imag,
    estimatedAbsorption(artifact),
    artifact.absorption_ref,
  ];
  const maps =
    mode === 'full'
      ? series.map((values) => samplesByKey(f, values))
      : series.map((values) => (values ? bandAverage(f, values, mode) : new Map<string, number>()));
  const keys = new Set<string>(mode === 'full' ? maps[4].keys() : maps.flatMap((m) => [...m.keys()]));
  const rows: ResultRow[] = [];
  for (const key of keys) {
    const at = (i: number) => maps[i].get(key) ?? null;
    const row: ResultRow = {
      freq: Number(key),
      estimatedReal: at(0),
      estimatedImag: at(1),
      referenceReal: at(2),
      referenceImag: at(3),
      estimatedAbsorption: clampUnit(at(4)),
      referenceAbsorption: clampUnit(at(5)),
    };
    const values = [row.estimatedReal, row.estimatedImag, row.referenceReal, row.referenceImag, row.estimatedAbsorption, row.referenceAbsorption];
    if (values.some((v) => v !== null)) rows.push(row);
  }
  return rows.sort((a, b) => a.freq - b.freq);
}

// The rows of every resolution at once: built once per artifact, the view controls only pick among them.
export function rowsByMode(artifact: ResultArtifact): Record<BandMode, ResultRow[]> {
  return { full: resultRows(artifact, 'full'), third_octave: resultRows(artifact, 'third_octave'), octave: resultRows(artifact, 'octave') };
}
