import { describe, expect, it } from 'vitest';
import { frequencyDomain, frequencyTickLabel, frequencyTicks, niceStep, seriesColour, valueAxis } from './chartAxis';

const rows = (...freqs: number[]) => freqs.map((freq) => ({ freq }));

describe('frequency axis', () => {
  it.each([
    [rows(0, 100, 1000), 'log', [100, 1000]],
    [rows(0, 100, 1000), 'linear', [0, 1000]],
    [rows(0), 'linear', [-1, 1]],
    [rows(200), 'log', [190, 210]],
    [rows(0, -5), 'log', null],
    [rows(), 'linear', null],
  ] as const)('domain of %j on %s', (r, scale, expected) => {
    expect(frequencyDomain(r, scale)).toEqual(expected);
  });

  it('a long curve does not hit the argument limit', () => {
    const long = Array.from({ length: 300_000 }, (_, i) => ({ freq: i + 1 }));
    expect(frequencyDomain(long, 'log')).toEqual([1, 300_000]);
  });

  it.each([
    [0, 6, 1],
    [NaN, 6, 1],
    [950, 6, 200],
    [60, 6, 10],
    [0.3, 6, 0.05],
  ])('nice step for %s in %s', (width, count, expected) => expect(niceStep(width, count)).toBeCloseTo(expected, 12));

  it.each([
    ['log, narrow: every fifth of 24 centres', rows(50, 10000), 'log', 400, 'full', [50, 160, 500, 1600, 5000]],
    ['log, wide', rows(100, 400), 'log', 1000, 'third_octave', [100, 125, 160, 200, 250, 315, 400]],
    ['octave ticks inside the domain', rows(200, 3000), 'linear', 500, 'octave', [250, 500, 1000, 2000]],
    ['linear multiples of the step', rows(30, 980), 'linear', undefined, 'full', [200, 400, 600, 800]],
    ['no tick inside', rows(20, 40), 'log', 500, 'full', undefined],
  ] as const)('%s', (_what, r, scale, width, mode, expected) => {
    expect(frequencyTicks(r, scale, width, mode)).toEqual(expected);
  });

  it.each([
    [1000, '1k'],
    [1250, '1.25k'],
    [12500, '12.5k'],
    [10000, '10k'],
    [3150, '3.15k'],
    [6300, '6.3k'],
    [62.6, '63'],
  ])('%s Hz reads %s', (value, label) => expect(frequencyTickLabel(value)).toBe(label));

  it.each([
    [0, 'light', '#0F766E'],
    [11, 'dark', '#A5B4FC'],
    [12, 'dark', 'hsl(210 76% 68%)'],
    [13, 'light', 'hsl(348 78% 40%)'],
  ] as const)('series %s in %s is %s', (index, theme, colour) => expect(seriesColour(index, theme)).toBe(colour));
});

describe('value axis', () => {
  it.each([
    ['impedance from -3.3 to 1.2 steps by 1', [-3.3, 1.2, 0.4], [-4, 2], [-4, -3, -2, -1, 0, 1, 2]],
    ['a range of 0.9 steps by 0.2', [1.05, 1.95], [1, 2], [1, 1.2, 1.4, 1.6, 1.8, 2]],
    ['a range of 40 steps by 10', [-12, 28], [-20, 30], [-20, -10, 0, 10, 20, 30]],
    ['a flat curve gets a unit around it', [3, 3, 3], [2.4, 3.6], [2.4, 2.6, 2.8, 3, 3.2, 3.4, 3.6]],
    ['a tiny range still steps by 0.1', [0.51, 0.53], [0.5, 0.6], [0.5, 0.6]],
    ['values on the grid stay the ends', [-1, 1], [-1, 1], [-1, -0.5, 0, 0.5, 1]],
  ])('%s', (_what, values, domain, ticks) => {
    expect(valueAxis(values)).toEqual({ domain, ticks });
  });

  it('no finite value gives none', () => {
    expect(valueAxis([NaN, Infinity])).toBeNull();
  });
});
