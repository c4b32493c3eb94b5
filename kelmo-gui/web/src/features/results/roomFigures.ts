// The room figures beside a result, read from the selected measurement's data set: the reference channel's
// SNR per one-third-octave band, the reverberation time and the direct-to-reverberant ratio.

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const asRecord = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const asList = (v: unknown): unknown[] | null => (Array.isArray(v) ? v : null);

export function median(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export type Span = [number, number] | null;

// The artifact's frequency span; without frequencies every band counts as inside.
export function frequencySpan(freq: readonly number[]): Span {
  let low = Infinity;
  let high = -Infinity;
  for (const f of freq) {
    if (!finite(f)) continue;
    if (f < low) low = f;
    if (f > high) high = f;
  }
  return low === Infinity ? null : [low, high];
}

const insideSpan = (f: number, span: Span) => span === null || (f >= span[0] && f <= span[1]);

export interface SnrBand {
  frequency: number;
  value: number;
}

export interface SnrSummary {
  bands: SnrBand[];
  best: number;
  median: number;
  worst: number;
}

export function snrBands(dataset: unknown, span: Span): SnrSummary | null {
  const quality = asRecord(asRecord(dataset)?.referenceQuality);
  const centres = asList(quality?.frequencies_Hz) ?? [];
  const rows = (asList(quality?.snr_dB) ?? []).map((row) => asList(row) ?? []);
  const bands: SnrBand[] = [];
  centres.forEach((centre, k) => {
    if (!finite(centre) || !insideSpan(centre, span)) return;
    const values = rows.map((row) => row[k]).filter(finite);
    const value = median(values);
    if (value !== null) bands.push({ frequency: centre, value });
  });
  if (bands.length === 0) return null;
  let best = -Infinity;
  let worst = Infinity;
  for (const { value } of bands) {
    if (value > best) best = value;
    if (value < worst) worst = value;
  }
  return { bands, best, worst, median: median(bands.map((b) => b.value))! };
}

export const snrClasses = [
  { style: 'is-poor', label: '<0' },
  { style: 'is-low', label: '0-20' },
  { style: 'is-mid-low', label: '20-30' },
  { style: 'is-mid', label: '30-40' },
  { style: 'is-mid-high', label: '40-50' },
  { style: 'is-good', label: '>50 dB' },
] as const;

// Exactly 50 dB still counts as "40-50"; the lower bounds of the others are inclusive.
export function snrClass(value: number): string {
  if (value < 0) return 'is-poor';
  if (value < 20) return 'is-low';
  if (value < 30) return 'is-mid-low';
  if (value < 40) return 'is-mid';
  if (value <= 50) return 'is-mid-high';
  return 'is-good';
}

export interface ReverberationTime {
  kind: 'T20' | 'T30' | 'EDT';
  seconds: number;
}

const rtKinds = [
  ['T20', 'meanT20_s'],
  ['T30', 'meanT30_s'],
  ['EDT', 'meanEDT_s'],
] as const;

// The first kind whose list matches the centres and has a finite value inside the span; a list shorter than
// the centres cannot be paired with them and is skipped rather than read misaligned.
export function reverberationTime(dataset: unknown, span: Span): ReverberationTime | null {
  const rt = asRecord(asRecord(asRecord(dataset)?.roomAcoustics)?.oneThirdOctaveRT);
  const centres = asList(rt?.centerFrequencies_Hz);
  if (!rt || !centres) return null;
  for (const [kind, member] of rtKinds) {
    const values = asList(rt[member]);
    if (!values || values.length === 0 || values.length !== centres.length) continue;
    let sum = 0;
    let count = 0;
    values.forEach((v, i) => {
      const f = centres[i];
      if (finite(f) && finite(v) && insideSpan(f, span)) {
        sum += v;
        count++;
      }
    });
    if (count > 0) return { kind, seconds: sum / count };
  }
  return null;
}

export type MissingDecayReason = 'captureTooLarge' | 'belowNoise' | 'notSweep';

// Why a result with a room-acoustics block shows no reverberation time: the method the analysis wrote says
// whether the decay times were left out or came out empty. Null without a block or with a method it does
// not know.
export function missingDecayReason(dataset: unknown): MissingDecayReason | null {
  const method = asRecord(asRecord(dataset)?.roomAcoustics)?.method;
  if (method === 'regularized_sweep_deconvolution_rt_skipped_large_capture') return 'captureTooLarge';
  if (method === 'regularized_sweep_deconvolution') return 'belowNoise';
  if (method === 'not_computed_non_sweep_stimulus') return 'notSweep';
  return null;
}

export function drrMean(dataset: unknown): number | null {
  const v = asRecord(asRecord(dataset)?.roomAcoustics)?.drrMean_dB;
  return finite(v) ? v : null;
}
