// The body of a new analysis job, built from a checked data set: a thinned-out frequency list, the geometry
// centred on the array, and the name and one-line description the service lists the job under.

import type { AnalysisDataset } from './dataset';

export interface JobBodyInput {
  dataset: AnalysisDataset;
  fileName: string;
  epochs: number;
  learningRate: number;
  freqMin: number | null;
  freqMax: number | null;
  targetFrequencyCount: number | null;
  computeServerId: number;
  measurementId: number | null;
}

// Members in the order the service documents them.
export interface JobBody {
  jobName: string;
  description: string;
  computeServerId: number;
  measurementId: number | null;
  epochs: number;
  learningRate: number;
  freqMin: number | null;
  freqMax: number | null;
  frequencies: number[];
  coordinates: number[][][];
  pressures: number[][][];
  temperature: unknown;
  surfaceVertices: number[][];
  dataFileName: string;
  referenceImpedanceReal: number[] | null;
  referenceImpedanceImag: number[] | null;
  maxAttempts: number;
}

const defaultTargetCount = 200;
// A microphone exactly on a centre plane is moved off it by this much (metres).
const centreNudge = 0.001;
const onPlane = 1e-9;

// The indices of the frequencies to send: those inside the range (all when none is), spread evenly over
// at most `target` picks, first and last included.
export function pickFrequencyIndices(
  frequencies: number[],
  min: number | null,
  max: number | null,
  target: number | null,
): number[] {
  if (frequencies.length === 0) throw new Error('No frequencies found in dataset.');
  let kept = frequencies.flatMap((f, i) => ((min === null || f >= min) && (max === null || f <= max) ? [i] : []));
  if (kept.length === 0) kept = frequencies.map((_, i) => i);
  const count = Math.min(target ?? defaultTargetCount, kept.length);
  if (count <= 1) return [kept[0]!];
  const n = kept.length;
  return Array.from({ length: count }, (_, i) => kept[Math.floor((i * (n - 1)) / (count - 1) + 0.5)]!);
}

// Coordinates and vertices moved so the array's bounding box is centred on the origin; an axis on which a
// microphone then sits on the centre plane is nudged for every point alike.
export function centreGeometry(coordinates: number[][], vertices: number[][]): { coordinates: number[][]; vertices: number[][] } {
  const shift = [0, 1, 2].map((axis) => {
    const values = coordinates.map((point) => point[axis]!);
    return (Math.min(...values) + Math.max(...values)) / 2;
  });
  let centred = coordinates.map((point) => point.map((value, axis) => value - shift[axis]!));
  let movedVertices = vertices.map((point) => point.map((value, axis) => value - shift[axis]!));
  for (const axis of [0, 1, 2]) {
    if (!centred.some((point) => Math.abs(point[axis]!) <= onPlane)) continue;
    const nudge = (point: number[]) => point.map((value, at) => (at === axis ? value + centreNudge : value));
    centred = centred.map(nudge);
    movedVertices = movedVertices.map(nudge);
  }
  return { coordinates: centred, vertices: movedVertices };
}

// A number in its shortest plain decimal form: 2500, 0.001, 0.0000001 (never an exponent).
export function plainNumber(value: number): string {
  const text = String(value);
  const match = /^(-?)(\d)(?:\.(\d+))?e([+-]\d+)$/.exec(text);
  if (!match) return text;
  const [, sign, lead, fraction = '', exponentText] = match;
  const digits = lead! + fraction;
  const exponent = Number(exponentText);
  if (exponent < 0) return `${sign}0.${'0'.repeat(-exponent - 1)}${digits}`;
  const point = exponent + 1;
  return point >= digits.length
    ? `${sign}${digits}${'0'.repeat(point - digits.length)}`
    : `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
}

export function rangeTag(min: number | null, max: number | null): string {
  return min !== null && max !== null ? `${Math.round(min)}-${Math.round(max)}Hz` : 'full-band';
}

export function usedFileName(name: string): string {
  return name.trim() || 'uploaded.json';
}

function stemOf(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return (dot >= 0 ? fileName.slice(0, dot) : fileName).slice(0, 40);
}

export function buildJobBody(input: JobBodyInput): JobBody {
  const { dataset } = input;
  const picked = pickFrequencyIndices(dataset.frequencies, input.freqMin, input.freqMax, input.targetFrequencyCount);
  const geometry = centreGeometry(dataset.coordinates, dataset.surfaceVertices);
  const fileName = usedFileName(input.fileName);
  const tag = rangeTag(input.freqMin, input.freqMax);
  const slice = (row: number[]) => picked.map((k) => row[k]!);
  const impedance = (values: number[] | null | undefined) => (Array.isArray(values) ? slice(values) : null);
  const description =
    `Web beta run for ${fileName} | epochs=${plainNumber(input.epochs)} | lr=${plainNumber(input.learningRate)}` +
    ` | freq_range=${tag}`;
  return {
    jobName: `${stemOf(fileName)}-${tag}`.slice(0, 64),
    description: description.slice(0, 1024),
    computeServerId: input.computeServerId,
    measurementId: input.measurementId,
    epochs: input.epochs,
    learningRate: input.learningRate,
    freqMin: input.freqMin,
    freqMax: input.freqMax,
    frequencies: slice(dataset.frequencies),
    coordinates: geometry.coordinates.map((point) => point.map((value) => picked.map(() => value))),
    pressures: dataset.pressures.real.map((real, r) => [slice(real), slice(dataset.pressures.imag[r]!)]),
    temperature: dataset.temperature,
    surfaceVertices: geometry.vertices,
    dataFileName: fileName,
    referenceImpedanceReal: impedance(dataset.impedance?.real),
    referenceImpedanceImag: impedance(dataset.impedance?.imag),
    maxAttempts: 3,
  };
}
