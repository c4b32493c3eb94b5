// The inspection preview as the viewer holds it: samples in typed arrays with gaps (null, non-finite) as
// NaN, every number read without throwing, so one odd member never blanks the whole view.

export interface PreviewChannel {
  channelIndex: number;
  label: string;
  sampleStride: number;
  rms: number;
  samples: Float32Array;
}

export interface PreviewRun {
  runIndex: number;
  positionIndex: number;
  repeatIndex: number;
  channels: PreviewChannel[];
}

export interface Preview {
  profile: string;
  totalRuns: number;
  sampleRateHz: number;
  refChannel: number | null;
  alignmentLagsSamples: number[];
  runs: PreviewRun[];
}

const numberOr = (value: unknown, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;
const record = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

// A stride that is missing, fractional or below 1 reads as 1 (every sample kept).
export function strideOf(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 1 ? value : 1;
}

function samplesOf(value: unknown): Float32Array {
  const items = list(value);
  const samples = new Float32Array(items.length);
  for (let i = 0; i < items.length; i += 1) samples[i] = numberOr(items[i], NaN);
  return samples;
}

function channelOf(value: unknown): PreviewChannel {
  const c = record(value);
  const channelIndex = numberOr(c.channelIndex, 0);
  return {
    channelIndex,
    label: typeof c.label === 'string' ? c.label : `Ch ${channelIndex}`,
    sampleStride: strideOf(c.sampleStride),
    rms: numberOr(c.rms, NaN),
    samples: samplesOf(c.samples),
  };
}

// The viewer draws the first two runs only; the rest of the file is not kept.
export function readPreview(value: unknown): Preview {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new Error('inspection preview is not a JSON object');
  const p = record(value);
  const ref = numberOr(p.refChannel, NaN);
  return {
    profile: typeof p.profile === 'string' ? p.profile : '',
    totalRuns: numberOr(p.totalRuns, 0),
    sampleRateHz: numberOr(p.sampleRateHz, 0),
    refChannel: Number.isFinite(ref) ? ref : null,
    alignmentLagsSamples: list(p.alignmentLagsSamples).map((lag) => numberOr(lag, NaN)),
    runs: list(p.runs)
      .slice(0, 2)
      .map((run) => {
        const r = record(run);
        return {
          runIndex: numberOr(r.runIndex, 0),
          positionIndex: numberOr(r.positionIndex, 0),
          repeatIndex: numberOr(r.repeatIndex, 0),
          channels: list(r.channels).map(channelOf),
        };
      }),
  };
}

// The sample buffers a parsed preview holds, for handing it across threads without a copy.
export function buffersOf(preview: Preview): ArrayBuffer[] {
  return preview.runs.flatMap((run) => run.channels.map((c) => c.samples.buffer as ArrayBuffer));
}
