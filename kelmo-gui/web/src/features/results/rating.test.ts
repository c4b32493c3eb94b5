import { describe, expect, it } from 'vitest';
import { absorptionClass, gradeStyle, octaveBandValues, rateWeightedAbsorption, shapeIndicators, toTwentieths } from './rating';

const octaves = [250, 500, 1000, 2000, 4000];

describe('rounding to the 0.05 grid', () => {
  it.each([
    [0.075, 0.1],
    [0.175, 0.2],
    [0.475, 0.5],
    [0.725, 0.75],
    [0.825, 0.85],
    [1.025, 1.05],
    [(0.15 + 0.2 + 0.175) / 3, 0.2],
    [0.174999, 0.15],
    [-0.025, 0],
    [NaN, null],
  ])('%s rounds to %s', (value, expected) => {
    const twentieths = toTwentieths(value);
    expect(twentieths === null ? null : twentieths / 20).toBe(expected);
  });
});

describe('weighted absorption and shape indicators after ISO 11654', () => {
  it.each([
    ['the deviation at 250 Hz reaches exactly 0.10 at s = 0.70; 0.30 over it at 4000 Hz is H', [0.4, 0.75, 0.85, 0.9, 0.9], 0.7, 'C', 'H'],
    ['a broadband absorber', [0.6, 0.9, 1.0, 1.0, 0.95], 0.9, 'A', ''],
    ['all zero leaves 0.15 even at s = 0.05', [0, 0, 0, 0, 0], 0, 'NC', ''],
    ['0.8 − 0.2 − 0.5 is 0.10000000000000009 in doubles', [0.5, 0.8, 0.8, 0.8, 0.8], 0.8, 'B', ''],
    ['deviations from several octaves add up', [0.4, 0.7, 0.7, 0.7, 0.5], 0.65, 'C', ''],
    ['values above 1 count as 1', [1.4, 1.2, 1.1, 1.3, 1.0], 1, 'A', ''],
    ['an excess of exactly 0.25 at 250 Hz marks the low range', [0.75, 0.7, 0.7, 0.7, 0.6], 0.7, 'C', 'L'],
    ['a peak at 500 and 1000 Hz marks the middle range once', [0.3, 0.9, 0.9, 0.3, 0.3], 0.4, 'D', 'M'],
    ['low and high peaks give both letters in order', [0.9, 0.5, 0.5, 0.9, 0.9], 0.55, 'D', 'LH'],
    ['an excess of 0.20 is no indicator', [0.3, 0.5, 0.5, 0.5, 0.6], 0.5, 'D', ''],
  ])('%s', (_what, values, alphaW, grade, shape) => {
    const rating = rateWeightedAbsorption(octaves, values);
    expect(rating).toMatchObject({ ok: true, alphaW, grade });
    expect(shapeIndicators(rating)).toBe(shape);
  });

  // The worked examples of the standard's Annex A: the same curve twice, the second with 500 Hz at 1.00.
  // At s = 0.60 only 250 Hz falls short (0.05); at 0.65 the shortfall is 0.15.
  it.each([
    ['Annex A, first example: no indicator', [0.35, 0.7, 0.65, 0.6, 0.55], ''],
    ['Annex A, second example: 500 Hz 0.40 above the shifted curve', [0.35, 1.0, 0.65, 0.6, 0.55], 'M'],
  ])('%s', (_what, values, shape) => {
    const rating = rateWeightedAbsorption(octaves, values);
    expect(rating).toMatchObject({ ok: true, alphaW: 0.6, grade: 'C' });
    expect(shapeIndicators(rating)).toBe(shape);
  });

  it('a curve ending at 3000 Hz rates 4000 Hz with the 2000 Hz value', () => {
    const rating = rateWeightedAbsorption([200, 3000], [0.5, 0.5]);
    expect(rating.sampled[4000]).toBe(0.5);
    expect(rating.ok).toBe(true);
  });

  it('a curve starting at 400 Hz has no 250 Hz value and is not classified', () => {
    expect(rateWeightedAbsorption([400, 5000], [0.5, 0.5])).toMatchObject({ ok: false, grade: 'NC', alphaW: 0 });
  });
});

describe('shape indicators', () => {
  it('an unrated curve has none', () => {
    expect(shapeIndicators(rateWeightedAbsorption([400, 5000], [0.9, 0.1]))).toBe('');
  });
});

describe('octave values', () => {
  it('the mean of three exact one-third octaves, else the curve at the centre', () => {
    expect(octaveBandValues([200, 250, 315], [0.6, 0.6, 0.6])[250]).toBe(0.6);
    expect(octaveBandValues([200, 250, 400], [0.6, 0.3, 0.9])[250]).toBe(0.3);
  });

  it.each([
    ['a missing absorption counts as 0 between its neighbours', [400, 600], [0.8], 0.4],
    ['an absorption that is no number leaves the centre without a value', [400, 500, 630], [0.5, NaN, 0.5], null],
    ['an absorption that is no number elsewhere leaves every interpolated centre without one', [400, 600, 5000], [0.5, 0.5, NaN], null],
    ['three exact one-third octaves need no interpolation', [400, 500, 630, 700], [0.5, 0.6, 0.7, NaN], 0.6],
  ])('%s', (_what, frequencies, absorption, expected) => {
    expect(octaveBandValues(frequencies, absorption)[500]).toBe(expected);
  });

  it('the rating rates the octave values, 4000 Hz taken from 2000 Hz where the curve ends before it', () => {
    const frequencies = [200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3000];
    const absorption = [0.18, 0.2, 0.24, 0.41, 0.5, 0.57, 0.7, 0.72, 0.76, 0.9, 0.93, 0.99, 0.97];
    const octaves = octaveBandValues(frequencies, absorption);
    expect(octaves).toEqual({ 125: null, 250: 0.2, 500: 0.5, 1000: 0.75, 2000: 0.95, 4000: null });
    expect(rateWeightedAbsorption(frequencies, absorption)).toEqual({ ok: true, grade: 'D', alphaW: 0.5, sampled: { ...octaves, 4000: 0.95 } });
  });

  it('centres outside the sampled span have no value', () => {
    const values = octaveBandValues([300, 1500], [0.2, 0.4]);
    expect([values[125], values[250], values[2000]]).toEqual([null, null, null]);
    expect(values[1000]).toBe(0.3);
  });
});

describe('absorber class', () => {
  // The classes as the method lists them, each over its span of the 0.05 grid.
  const listed: ReadonlyArray<readonly [string, number, number]> = [
    ['A', 0.9, 1.0],
    ['B', 0.8, 0.85],
    ['C', 0.6, 0.75],
    ['D', 0.3, 0.55],
    ['E', 0.15, 0.25],
    ['NC', 0, 0.1],
  ];
  const listedClass = (hundredths: number) => listed.find(([, low, high]) => hundredths >= low * 100 - 1e-6 && hundredths <= high * 100 + 1e-6)![0];
  it('every point of the 0.05 grid, reached by repeated subtraction', () => {
    let alphaW = 1;
    for (let hundredths = 100; hundredths >= 0; hundredths -= 5) {
      expect(absorptionClass(alphaW), `${hundredths}`).toBe(listedClass(hundredths));
      alphaW -= 0.05;
    }
  });

  it.each([
    ['A', 'grade-a'],
    ['E', 'grade-e'],
    ['NC', 'grade-nc'],
  ])('class %s is styled %s', (grade, style) => expect(gradeStyle(grade)).toBe(style));
});
