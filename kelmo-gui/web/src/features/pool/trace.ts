// What the viewer draws and writes: the drawn channels of the first two runs, the trace length, the peak in
// view, the samples to join or the min/max columns, and the texts of the range, the gain and the legend.

import type { Preview, PreviewChannel } from './preview';
import type { Viewport } from './viewport';

export interface DrawnRun {
  runIndex: number;
  positionIndex: number;
  repeatIndex: number;
  channel: PreviewChannel | null;
}

// The user's channel, else the file's reference channel, else the first channel of the first run.
export function chosenChannel(preview: Preview | null, choice: number | null): number | null {
  if (!preview) return null;
  return choice ?? preview.refChannel ?? preview.runs[0]?.channels[0]?.channelIndex ?? null;
}

// Each run's channel is found by its number, not by its place in the list.
export function drawnRuns(preview: Preview | null, channelIndex: number | null): DrawnRun[] {
  if (!preview) return [];
  return preview.runs.slice(0, 2).map((run) => ({
    runIndex: run.runIndex,
    positionIndex: run.positionIndex,
    repeatIndex: run.repeatIndex,
    channel: run.channels.find((c) => c.channelIndex === channelIndex) ?? null,
  }));
}

export function traceLength(runs: DrawnRun[]): number {
  let length = 0;
  for (const run of runs) if (run.channel) length = Math.max(length, run.channel.samples.length * run.channel.sampleStride);
  return length;
}

// The sample index range in view: one stride beyond the window on each side, kept within the list.
export function indexRange(channel: PreviewChannel, from: number, to: number): { first: number; last: number } {
  const stride = channel.sampleStride;
  const top = channel.samples.length - 1;
  const first = Math.min(top, Math.max(0, Math.floor((from - stride) / stride)));
  const last = Math.min(top, Math.max(0, Math.ceil((to + stride) / stride)));
  return { first, last };
}

// The largest magnitude in the widened window over all drawn channels (gaps skipped), or 1 when it is 0.
export function peakInView(runs: DrawnRun[], from: number, to: number): number {
  let peak = 0;
  for (const run of runs) {
    const c = run.channel;
    if (!c || c.samples.length === 0) continue;
    const { first, last } = indexRange(c, from, to);
    for (let i = first; i <= last; i += 1) {
      const position = i * c.sampleStride;
      if (position < from - c.sampleStride || position > to + c.sampleStride) continue;
      const magnitude = Math.abs(c.samples[i]!);
      if (magnitude > peak) peak = magnitude;
    }
  }
  return peak > 0 ? peak : 1;
}

// Maps `value` from [a0, a1] to [b0, b1]; a source range narrower than 2^-52 maps to the middle.
export function mapRange(value: number, a0: number, a1: number, b0: number, b1: number): number {
  if (Math.abs(a1 - a0) < 2 ** -52) return (b0 + b1) / 2;
  return b0 + ((value - a0) / (a1 - a0)) * (b1 - b0);
}

// Per pixel column of the plot: the minimum and maximum of the samples it covers (NaN when none is finite).
export function columns(samples: Float32Array, first: number, last: number, count: number): Array<[number, number]> {
  const n = last - first + 1;
  const out: Array<[number, number]> = [];
  for (let k = 0; k < count; k += 1) {
    const from = Math.floor(first + (n * k) / count);
    const to = Math.min(last, Math.floor(first + (n * (k + 1)) / count));
    let min = Infinity;
    let max = -Infinity;
    for (let i = from; i <= to; i += 1) {
      const v = samples[i]!;
      if (v < min) min = v;
      if (v > max) max = v;
    }
    out.push(Number.isFinite(min) && Number.isFinite(max) ? [min, max] : [NaN, NaN]);
  }
  return out;
}

export function durationText(ms: number): string {
  if (!Number.isFinite(ms)) return '0 ms';
  if (ms >= 1000) return `${(ms / 1000).toFixed(3)} s`;
  if (ms >= 10) return `${ms.toFixed(1)} ms`;
  return `${ms.toFixed(2)} ms`;
}

// The samples in view as {first, last, duration}, or null with no trace.
export function rangeOf(view: Viewport, length: number, sampleRateHz: number): { first: number; last: number; duration: string } | null {
  if (length <= 0) return null;
  const first = Math.max(0, Math.floor(view.start * length));
  const last = Math.max(first + 1, Math.ceil(view.end * length));
  const ms = sampleRateHz > 0 ? ((last - first) / sampleRateHz) * 1000 : 0;
  return { first, last, duration: durationText(ms) };
}

export const gainText = (gain: number) => `x${gain >= 10 ? gain.toFixed(0) : gain.toFixed(1)}`;

export function rmsText(rms: number): string {
  if (!Number.isFinite(rms)) return '0';
  return Math.abs(rms) >= 1000 ? rms.toFixed(0) : rms.toFixed(1);
}

// A time label: the position in seconds with three decimals ("0.000s" when the rate is unknown).
export function secondsText(position: number, sampleRateHz: number): string {
  const seconds = sampleRateHz > 0 ? position / sampleRateHz : 0;
  return `${(Number.isFinite(seconds) ? seconds : 0).toFixed(3)}s`;
}
