import { describe, expect, it } from 'vitest';
import { drrMean, missingDecayReason, reverberationTime, snrBands, snrClass } from './roomFigures';

describe('SNR by band', () => {
  const dataset = {
    referenceQuality: {
      frequencies_Hz: [50, 100, 200, 400, NaN],
      snr_dB: [
        [10, 30, null, 60, 1],
        [20, 'x', null, 40, 1],
        [90, 50, null],
      ],
    },
  };
  it('medians of finite values; bands without values or outside the span are not drawn', () => {
    expect(snrBands(dataset, [60, 500])).toEqual({
      bands: [
        { frequency: 100, value: 40 },
        { frequency: 400, value: 50 },
      ],
      best: 50,
      median: 45,
      worst: 40,
    });
    expect(snrBands(dataset, null)?.bands[0]).toEqual({ frequency: 50, value: 20 });
    expect(snrBands({}, null)).toBeNull();
  });

  it.each([
    [-0.1, 'is-poor'],
    [0, 'is-low'],
    [20, 'is-mid-low'],
    [39.9, 'is-mid'],
    [50, 'is-mid-high'],
    [50.1, 'is-good'],
  ])('%s dB is %s', (value, style) => expect(snrClass(value)).toBe(style));
});

describe('room figures', () => {
  const room = (rt: Record<string, unknown>, drr?: unknown) => ({
    roomAcoustics: { drrMean_dB: drr, oneThirdOctaveRT: { centerFrequencies_Hz: [100, 200, 4000], ...rt } },
  });
  it.each([
    ['T20 shorter than the centres is skipped for T30', { meanT20_s: [1, 1], meanT30_s: [0.5, 0.7, 9] }, { kind: 'T30', seconds: 0.6 }],
    ['then EDT', { meanT30_s: [], meanEDT_s: [null, 0.4, 0.2] }, { kind: 'EDT', seconds: 0.4 }],
    ['no usable kind', { meanT20_s: [NaN, null, 1] }, null],
  ])('%s', (_what, rt, expected) => {
    expect(reverberationTime(room(rt), [50, 1000])).toEqual(expected);
  });

  it.each([
    [3.25, 3.25],
    [NaN, null],
    ['4', null],
  ])('DRR %j', (value, expected) => expect(drrMean(room({}, value))).toBe(expected));

  it.each([
    ['regularized_sweep_deconvolution_rt_skipped_large_capture', 'captureTooLarge'],
    ['regularized_sweep_deconvolution', 'belowNoise'],
    ['not_computed_non_sweep_stimulus', 'notSweep'],
    ['some_later_method', null],
    [undefined, null],
  ])('decay times missing with method %j: %j', (method, expected) => {
    expect(missingDecayReason({ roomAcoustics: { method } })).toBe(expected);
  });

  it('no reason without a room-acoustics block', () => expect(missingDecayReason({})).toBeNull());
});
