// The single-number weighted absorption coefficient αw and its absorber class, after ISO 11654.
//
// Everything that is compared is held in integers: octave values in twentieths (the 0.05 grid the method
// rounds to), αw and the deviations in hundredths. In doubles the method goes wrong at its edges: 0.175/0.05
// is 3.4999999999999996, a mean of 0.15, 0.20 and 0.175 is 0.17499999999999996, and stepping 1 down by 0.05
// drifts to 0.8999999999999999, each of which would round or compare to the wrong grid point.

export type Grade = 'A' | 'B' | 'C' | 'D' | 'E' | 'NC';

export const ratedOctaves = [125, 250, 500, 1000, 2000, 4000] as const;
export type RatedOctave = (typeof ratedOctaves)[number];
export type OctaveValues = Record<RatedOctave, number | null>;

export interface Rating {
  ok: boolean;
  grade: Grade;
  alphaW: number;
  sampled: OctaveValues;
}

// The one-third octaves inside each rated octave.
const thirdsOf: Record<RatedOctave, readonly [number, number, number]> = {
  125: [100, 125, 160],
  250: [200, 250, 315],
  500: [400, 500, 630],
  1000: [800, 1000, 1250],
  2000: [1600, 2000, 2500],
  4000: [3150, 4000, 5000],
};

// The nearest twentieth, halves upward. The small epsilon puts values a rounding error below a half (the
// 0.17499999999999996 mean) on the half they were meant to be.
export function toTwentieths(value: number): number | null {
  if (!Number.isFinite(value)) return null;
  return Math.floor(value * 20 + 0.5 + 1e-9);
}

// Frequency to absorption for the pairs where both are finite numbers: where the one-third octaves of an
// octave are looked up.
function finitePairs(frequencies: readonly number[], values: readonly number[]): Map<number, number> {
  const table = new Map<number, number>();
  const count = Math.min(frequencies.length, values.length);
  for (let i = 0; i < count; i++) {
    const f = frequencies[i];
    const v = values[i];
    if (typeof f === 'number' && typeof v === 'number' && Number.isFinite(f) && Number.isFinite(v)) table.set(f, v);
  }
  return table;
}

// The whole curve for interpolation: every frequency with its absorption, a missing absorption read as 0.
// A value that is there but is no number leaves the curve without an interpolated value anywhere (null).
function interpolationCurve(frequencies: readonly number[], absorption: readonly unknown[]): Array<[number, number]> | null {
  const curve: Array<[number, number]> = [];
  for (let i = 0; i < frequencies.length; i++) {
    const value = absorption[i] ?? 0;
    if (typeof value !== 'number' || Number.isNaN(value)) return null;
    curve.push([frequencies[i], value]);
  }
  return curve.sort((a, b) => a[0] - b[0]);
}

function interpolate(sorted: ReadonlyArray<readonly [number, number]>, at: number): number | null {
  if (sorted.length === 0) return null;
  const first = sorted[0];
  const last = sorted[sorted.length - 1];
  if (at < first[0] || at > last[0]) return null;
  if (at === first[0]) return first[1];
  for (let i = 1; i < sorted.length; i++) {
    const [f1, v1] = sorted[i];
    if (at === f1) return v1;
    if (at < f1) {
      const [f0, v0] = sorted[i - 1];
      const gap = f1 - f0 === 0 ? 1 : f1 - f0;
      return v0 + ((v1 - v0) * (at - f0)) / gap;
    }
  }
  return null;
}

// Each rated octave's value on the 0.05 grid: the mean of its three one-third octaves when all three were
// sampled exactly, else the curve interpolated at the centre.
export function octaveBandValues(frequencies: readonly number[], absorption: readonly number[]): OctaveValues {
  const table = finitePairs(frequencies, absorption);
  const curve = interpolationCurve(frequencies, absorption);
  const out = {} as OctaveValues;
  for (const octave of ratedOctaves) {
    const thirds = thirdsOf[octave];
    const value = thirds.every((f) => table.has(f))
      ? thirds.reduce((sum, f) => sum + table.get(f)!, 0) / thirds.length
      : curve && interpolate(curve, octave);
    const twentieths = value === null ? null : toTwentieths(value);
    out[octave] = twentieths === null ? null : twentieths / 20;
  }
  return out;
}

// The class by its lower bounds in hundredths (A from 0.90, B 0.80, C 0.60, D 0.30, E 0.15).
function gradeOfHundredths(hundredths: number): Grade {
  if (hundredths >= 90) return 'A';
  if (hundredths >= 80) return 'B';
  if (hundredths >= 60) return 'C';
  if (hundredths >= 30) return 'D';
  if (hundredths >= 15) return 'E';
  return 'NC';
}

export function absorptionClass(alphaW: number): Grade {
  if (!Number.isFinite(alphaW)) return 'NC';
  return gradeOfHundredths(Math.round(alphaW * 100));
}

export function gradeStyle(grade: Grade | string): string {
  return grade === 'NC' || !['A', 'B', 'C', 'D', 'E'].includes(grade) ? 'grade-nc' : `grade-${grade.toLowerCase()}`;
}

// Reference curve offsets from s, in hundredths, for 250, 500, 1000, 2000 and 4000 Hz.
const referenceOffsets: ReadonlyArray<readonly [RatedOctave, number]> = [
  [250, -20],
  [500, 0],
  [1000, 0],
  [2000, 0],
  [4000, -10],
];

// A value of the 0.05 grid back in twentieths: k / 20 times 20 is k again once rounded.
const twentiethsOf = (value: number) => Math.round(value * 20);

export function rateWeightedAbsorption(frequencies: readonly number[], absorption: readonly number[]): Rating {
  const octaves = octaveBandValues(frequencies, absorption);
  if (octaves[250] === null || octaves[500] === null || octaves[1000] === null || octaves[2000] === null)
    return { ok: false, grade: 'NC', alphaW: 0, sampled: octaves };
  const sampled: OctaveValues = { ...octaves, 4000: octaves[4000] ?? octaves[2000] };
  for (const octave of ratedOctaves) if (sampled[octave] !== null && sampled[octave]! > 1) sampled[octave] = 1;

  let alphaHundredths = 0;
  for (let s = 100; s >= 5; s -= 5) {
    let deviation = 0;
    for (const [octave, offset] of referenceOffsets) deviation += Math.max(0, s + offset - twentiethsOf(sampled[octave]!) * 5);
    if (deviation <= 10) {
      alphaHundredths = s;
      break;
    }
  }
  const alphaW = alphaHundredths / 100;
  return { ok: true, grade: absorptionClass(alphaW), alphaW, sampled };
}

// The shape indicators of ISO 11654: where an octave value exceeds the shifted reference curve by 0.25 or
// more, the letter of its range is added to αw: L at 250 Hz, M at 500 or 1000 Hz, H at 2000 or 4000 Hz.
// Compared in hundredths, like the rating itself.
export function shapeIndicators(rating: Rating): string {
  if (!rating.ok) return '';
  const s = Math.round(rating.alphaW * 100);
  const exceeds = new Set<RatedOctave>();
  for (const [octave, offset] of referenceOffsets) {
    const value = rating.sampled[octave];
    if (value !== null && twentiethsOf(value) * 5 - (s + offset) >= 25) exceeds.add(octave);
  }
  const letters: Array<[string, RatedOctave[]]> = [
    ['L', [250]],
    ['M', [500, 1000]],
    ['H', [2000, 4000]],
  ];
  return letters
    .filter(([, octaves]) => octaves.some((o) => exceeds.has(o)))
    .map(([letter]) => letter)
    .join('');
}
