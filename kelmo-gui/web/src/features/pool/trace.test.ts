import { describe, expect, it } from 'vitest';
import { readPreview, strideOf } from './preview';
import { chosenChannel, columns, drawnRuns, durationText, gainText, mapRange, peakInView, rangeOf, rmsText, traceLength } from './trace';
import { pan, scaleGain, setWindow, zoom, type Viewport } from './viewport';

const span = (v: Viewport) => v.end - v.start;

describe('viewport clamps', () => {
  it('zooming in repeatedly stops at a span of 0.0008', () => {
    let view: Viewport = { start: 0, end: 1 };
    for (let i = 0; i < 40; i += 1) view = zoom(view, 0.58);
    expect(span(view)).toBeCloseTo(0.0008, 12);
    expect(view.start).toBeCloseTo(0.5 - 0.0004, 12);
  });
  it.each([
    ['zoom out past the whole trace', zoom({ start: 0.2, end: 0.6 }, 4), { start: 0, end: 1 }],
    ['zoom about the left edge keeps the start', zoom({ start: 0.2, end: 0.6 }, 0.5, 0), { start: 0.2, end: 0.4 }],
    ['pan right stops at the end', pan({ start: 0.5, end: 0.9 }, 0.35 * 3), { start: 0.6, end: 1 }],
    ['pan left stops at the start', pan({ start: 0.1, end: 0.5 }, -0.35), { start: 0, end: 0.4 }],
    ['a window narrower than the least span widens to it', setWindow(0.3, 0.3), { start: 0.3, end: 0.3008 }],
    ['a window past the end slides back', setWindow(0.9, 1.3), { start: 0.6, end: 1 }],
  ])('%s', (_name, view, expected) => {
    expect(view.start).toBeCloseTo(expected.start, 12);
    expect(view.end).toBeCloseTo(expected.end, 12);
  });
  it('gain stops at 64 and at 0.25', () => {
    let up = 1;
    let down = 1;
    for (let i = 0; i < 30; i += 1) {
      up = scaleGain(up, 1.32);
      down = scaleGain(down, 1 / 1.32);
    }
    expect([up, down]).toEqual([64, 0.25]);
  });
});

describe('range and duration texts', () => {
  it.each([
    [1500, '1.500 s'],
    [1000, '1.000 s'],
    [999.96, '1000.0 ms'],
    [10, '10.0 ms'],
    [9.999, '10.00 ms'],
    [0.5, '0.50 ms'],
    [Number.NaN, '0 ms'],
    [Number.POSITIVE_INFINITY, '0 ms'],
  ])('%s ms reads %s', (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });
  it.each([
    ['the whole trace at 48 kHz', { start: 0, end: 1 }, 96_000, 48_000, { first: 0, last: 96_000, duration: '2.000 s' }],
    ['a tiny window still spans one sample', { start: 0.5, end: 0.5 }, 10, 48_000, { first: 5, last: 6, duration: '0.02 ms' }],
    ['no rate gives a zero duration', { start: 0, end: 1 }, 100, 0, { first: 0, last: 100, duration: '0.00 ms' }],
  ])('%s', (_name, view, length, rate, expected) => {
    expect(rangeOf(view, length, rate)).toEqual(expected);
  });
  it('no trace has no window', () => {
    expect(rangeOf({ start: 0, end: 1 }, 0, 48_000)).toBeNull();
  });
  it.each([
    [1, 'x1.0'],
    [9.96, 'x10.0'],
    [10, 'x10'],
    [64, 'x64'],
  ])('gain %s reads %s', (gain, text) => {
    expect(gainText(gain)).toBe(text);
  });
  it.each([
    [1234.5, '1235'],
    [-1000, '-1000'],
    [3.536, '3.5'],
    [Number.NaN, '0'],
  ])('RMS %s reads %s', (rms, text) => {
    expect(rmsText(rms)).toBe(text);
  });
});

// Two runs, the second without channel 2; values as the file writes them (null for a sample it could not state).
const file = {
  schemaVersion: 'kelmo-inspection-preview-v1',
  profile: '3x3_10mic',
  sampleRateHz: 48_000,
  refChannel: 2,
  totalRuns: 6,
  alignmentLagsSamples: [0, null, 3],
  runs: [
    {
      runIndex: 1, positionIndex: 1, repeatIndex: 1,
      channels: [
        { channelIndex: 1, label: 'Ch 1', sampleStride: 1, rms: 1, samples: [1, 2, 3] },
        { channelIndex: 2, label: 'Ref ch 2', sampleStride: 0, rms: null, samples: [0, null, -9, 4] },
      ],
    },
    { runIndex: 2, positionIndex: 2, repeatIndex: 1, channels: [{ channelIndex: 1, label: 'Ch 1', sampleStride: 2.5, rms: 2, samples: [5] }] },
    { runIndex: 3, positionIndex: 3, repeatIndex: 1, channels: [] },
  ],
};

describe('reading a preview', () => {
  const preview = readPreview(file);
  it('keeps the first two runs, with gaps and unknown numbers as NaN', () => {
    expect(preview.runs).toHaveLength(2);
    const ref = preview.runs[0]!.channels[1]!;
    expect([...ref.samples]).toEqual([0, Number.NaN, -9, 4]);
    expect(ref.rms).toBeNaN();
    expect(preview.alignmentLagsSamples).toEqual([0, Number.NaN, 3]);
  });
  it.each([
    [undefined, 1],
    [0, 1],
    [-2, 1],
    [2.5, 1],
    ['3', 1],
    [4, 4],
  ])('stride %s reads %s', (stride, expected) => {
    expect(strideOf(stride)).toBe(expected);
  });
  it.each([['null', null], ['an array', []], ['a number', 3]])('%s is refused with a clear error', (_name, value) => {
    expect(() => readPreview(value)).toThrow('inspection preview is not a JSON object');
  });
  it('a file without runs reads as no data rather than failing', () => {
    const empty = readPreview({ profile: 'x', sampleRateHz: null });
    expect([empty.runs, empty.sampleRateHz, traceLength(drawnRuns(empty, chosenChannel(empty, null)))]).toEqual([[], 0, 0]);
  });
});

describe('what is drawn', () => {
  const preview = readPreview(file);
  it('the reference channel by its number; a run without it draws nothing', () => {
    const runs = drawnRuns(preview, chosenChannel(preview, null));
    expect(runs.map((r) => r.channel?.label ?? null)).toEqual(['Ref ch 2', null]);
    expect(traceLength(runs)).toBe(4);
  });
  it('the user\'s choice over the reference channel; the trace length counts the stride', () => {
    const strided = readPreview({ ...file, runs: [{ ...file.runs[0], channels: [{ channelIndex: 1, sampleStride: 3, samples: [1, 2] }] }] });
    expect(traceLength(drawnRuns(strided, chosenChannel(strided, 1)))).toBe(6);
  });
  it('the peak skips gaps and looks one stride beyond the window', () => {
    const runs = drawnRuns(preview, 2);
    expect(peakInView(runs, 0, 4)).toBe(9);
    expect(peakInView(runs, 0, 0)).toBe(1); // samples 0 and null only: no magnitude, so 1
  });
  it('columns take min and max of their samples (each reaching the next one\'s first) and mark those with only gaps', () => {
    const samples = new Float32Array([1, 2, Number.NaN, Number.NaN, Number.NaN, 4, 5, 6]);
    expect(columns(samples, 0, 7, 4)).toEqual([[1, 2], [NaN, NaN], [4, 5], [5, 6]]);
  });
  it('a source range narrower than 2^-52 maps to the middle', () => {
    expect([mapRange(5, 1, 1, 0, 100), mapRange(0.5, 0, 1, 0, 100)]).toEqual([50, 50]);
  });
});
