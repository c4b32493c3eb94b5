// The analysis data set: a measurement result file parsed and checked for what an analysis reads.

export interface AnalysisDataset {
  frequencies: number[];
  coordinates: number[][];
  pressures: { real: number[][]; imag: number[][] };
  surfaceVertices: number[][];
  temperature?: number;
  impedance?: { real: number[]; imag: number[] };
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

// Parses and checks; the first failure is thrown with its text (a parse error with the parser's message).
export function checkDataset(text: string): AnalysisDataset {
  const parsed = JSON.parse(text) as Record<string, unknown> | null;
  const data = parsed && typeof parsed === 'object' ? parsed : {};
  if (!nonEmptyList(data.frequencies)) throw new Error('Dataset is missing frequencies.');
  if (!nonEmptyList(data.coordinates)) throw new Error('Dataset is missing coordinates.');
  const pressures = data.pressures as { real?: unknown; imag?: unknown } | undefined;
  if (!pressures || !Array.isArray(pressures.real) || !Array.isArray(pressures.imag)) {
    throw new Error('Dataset is missing pressures.real / pressures.imag.');
  }
  if (!nonEmptyList(data.surfaceVertices)) throw new Error('Dataset is missing surfaceVertices.');
  return data as unknown as AnalysisDataset;
}
