// The analysis data set: a measurement result file parsed and checked for what an analysis reads.

export interface AnalysisDataset {
  frequencies: number[];
  coordinates: number[][];
  pressures: { real: number[][]; imag: number[][] };
  surfaceVertices: number[][];
  temperature?: number;
  impedance?: { real?: number[] | null; imag?: number[] | null } | null;
  clientMeasurementId?: string;
  metadata?: DatasetMetadata;
}

export interface DatasetMetadata {
  measurement?: {
    measuredAt?: string;
    profile?: string;
    serialSuffix?: string;
    frequencyMinHz?: number;
    frequencyMaxHz?: number;
    repeatsPerPosition?: number;
  };
  hardware?: { bluetoothDeviceName?: string; inputDeviceName?: string; outputDeviceName?: string };
  calibration?: { sourceFile?: string; sourceKind?: string; assetName?: string };
}

const nonEmptyList = (value: unknown) => Array.isArray(value) && value.length > 0;
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const isPoint = (value: unknown) => Array.isArray(value) && value.length === 3 && value.every(finite);
const isRow = (value: unknown, length: number) => Array.isArray(value) && value.length === length && value.every(finite);

// The shapes a job body is built from: a file that passes the member checks but holds text, nulls or rows of
// another length would otherwise send nulls (JSON of NaN) or fail half-way through building.
function shapeError(data: Record<string, unknown>): string | null {
  const frequencies = data.frequencies as unknown[];
  const coordinates = data.coordinates as unknown[];
  const pressures = data.pressures as { real: unknown[]; imag: unknown[] };
  if (!frequencies.every(finite)) return 'Dataset frequencies must all be numbers.';
  if (!coordinates.every(isPoint)) return 'Dataset coordinates must each be three finite numbers.';
  for (const part of ['real', 'imag'] as const) {
    const rows = pressures[part];
    if (rows.length !== coordinates.length || !rows.every((row) => isRow(row, frequencies.length))) {
      return `Dataset pressures.${part} must have one row per coordinate with one finite value per frequency.`;
    }
  }
  if (!(data.surfaceVertices as unknown[]).every(isPoint)) return 'Dataset surfaceVertices must each be three finite numbers.';
  const impedance = data.impedance as { real?: unknown; imag?: unknown } | null | undefined;
  if (impedance !== undefined && impedance !== null) {
    for (const part of ['real', 'imag'] as const) {
      const values = impedance[part];
      if (values !== undefined && values !== null && !isRow(values, frequencies.length)) {
        return `Dataset impedance.${part} must have one finite value per frequency.`;
      }
    }
  }
  return null;
}

// Parses and checks; the first failure is thrown with its text (a parse error with the parser's message).
export function checkDataset(text: string): AnalysisDataset {
  const parsed = JSON.parse(text) as Record<string, unknown> | null;
  const data = parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {};
  if (!nonEmptyList(data.frequencies)) throw new Error('Dataset is missing frequencies.');
  if (!nonEmptyList(data.coordinates)) throw new Error('Dataset is missing coordinates.');
  const pressures = data.pressures as { real?: unknown; imag?: unknown } | undefined;
  if (!pressures || typeof pressures !== 'object' || !Array.isArray(pressures.real) || !Array.isArray(pressures.imag)) {
    throw new Error('Dataset is missing pressures.real / pressures.imag.');
  }
  if (!nonEmptyList(data.surfaceVertices)) throw new Error('Dataset is missing surfaceVertices.');
  const shape = shapeError(data);
  if (shape) throw new Error(shape);
  return data as unknown as AnalysisDataset;
}
