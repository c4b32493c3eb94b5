import { describe, expect, it } from 'vitest';
import { checkDataset, type AnalysisDataset } from './dataset';
import fixtureDataset from './fixtures/job-body-dataset.json?raw';
import fixtureBody from './fixtures/job-body-expected.json?raw';
import { buildJobBody, centreGeometry, pickFrequencyIndices, plainNumber, rangeTag } from './jobBuilder';

const range = (from: number, to: number, step = 1) => Array.from({ length: Math.floor((to - from) / step) + 1 }, (_, i) => from + i * step);

describe('frequency picking', () => {
  const hundredTo5000 = range(100, 5000, 100);
  it.each([
    ['every frequency of 200..4000 when fewer than the target lie in 125..4000', hundredTo5000, 125, 4000, 200, range(1, 39)],
    ['all frequencies when none lies in the range', hundredTo5000, 6000, 7000, 200, range(0, 49)],
    ['no bounds keep all', hundredTo5000, null, null, 200, range(0, 49)],
    ['target 1 gives the first kept frequency', hundredTo5000, 125, 4000, 1, [1]],
    ['target 0 gives the first kept frequency', hundredTo5000, 125, 4000, 0, [1]],
    ['inclusive bounds', [100, 200, 300], 100, 300, 200, [0, 1, 2]],
  ])('%s', (_what, frequencies, min, max, target, expected) => {
    expect(pickFrequencyIndices(frequencies, min, max, target)).toEqual(expected);
  });

  it('spreads 200 picks over 1000 candidates at i * 999 / 199 rounded, first and last included', () => {
    const picked = pickFrequencyIndices(range(1, 1000), null, null, null);
    expect(picked).toHaveLength(200);
    expect(picked).toEqual(range(0, 199).map((i) => Math.floor((i * 999) / 199 + 0.5)));
    expect([picked[0], picked[199]]).toEqual([0, 999]);
    expect(new Set(picked).size).toBe(200);
  });

  it('refuses an empty list', () => {
    expect(() => pickFrequencyIndices([], null, null, null)).toThrow('No frequencies found in dataset.');
  });
});

describe('centring the geometry', () => {
  it('nudges an axis with a microphone on the centre plane, for coordinates and vertices alike', () => {
    const { coordinates, vertices } = centreGeometry(
      [[-0.05, 1, 0.2], [0, 2, 0.3], [0.05, 3.5, 0.4]],
      [[1, 1, 1]],
    );
    // x: centre 0, a microphone at 0: +0.001. y: centre 2.25, none on it. z: centre 0.3, one on it: +0.001.
    expect(coordinates.map((p) => p.map((v) => Number(v.toFixed(6))))).toEqual([
      [-0.049, -1.25, -0.099],
      [0.001, -0.25, 0.001],
      [0.051, 1.25, 0.101],
    ]);
    expect(vertices[0]!.map((v) => Number(v.toFixed(6)))).toEqual([1.001, -1.25, 0.701]);
  });

  it('leaves axes whose centred values all lie at least 1e-9 from zero', () => {
    const { coordinates } = centreGeometry([[-1, -1, -1], [1, 1, 1]], []);
    expect(coordinates).toEqual([[-1, -1, -1], [1, 1, 1]]);
  });
});

describe('numbers and tags in the job name and description', () => {
  it.each([
    [2500, '2500'],
    [0.001, '0.001'],
    [1e-7, '0.0000001'],
    [1.25e-8, '0.0000000125'],
    [1e21, '1000000000000000000000'],
    [-2.5e-7, '-0.00000025'],
  ])('%s reads %s', (value, text) => expect(plainNumber(value)).toBe(text));

  it.each([
    [125.4, 3999.6, '125-4000Hz'],
    [null, 4000, 'full-band'],
    [125, null, 'full-band'],
  ])('range %s..%s tags %s', (min, max, tag) => expect(rangeTag(min, max)).toBe(tag));
});

describe('job body', () => {
  const dataset: AnalysisDataset = {
    frequencies: [100, 200, 300, 400],
    coordinates: [[-1, 0, 0], [1, 2, 4]],
    pressures: { real: [[1, 2, 3, 4], [5, 6, 7, 8]], imag: [[-1, -2, -3, -4], [-5, -6, -7, -8]] },
    surfaceVertices: [[0, 0, 0]],
    temperature: 21.5,
  };
  const input = {
    dataset,
    fileName: ' survey.final.json ',
    epochs: 2500,
    learningRate: 1e-7,
    freqMin: 150,
    freqMax: 400,
    targetFrequencyCount: 2,
    computeServerId: 7,
    measurementId: 12,
  };

  it('lists the members in the documented order with the picked columns', () => {
    const body = buildJobBody(input);
    expect(Object.keys(body)).toEqual([
      'jobName', 'description', 'computeServerId', 'measurementId', 'epochs', 'learningRate', 'freqMin', 'freqMax',
      'frequencies', 'coordinates', 'pressures', 'temperature', 'surfaceVertices', 'dataFileName',
      'referenceImpedanceReal', 'referenceImpedanceImag', 'maxAttempts',
    ]);
    expect(body.jobName).toBe('survey.final-150-400Hz');
    expect(body.description).toBe('Web beta run for survey.final.json | epochs=2500 | lr=0.0000001 | freq_range=150-400Hz');
    expect(body.dataFileName).toBe('survey.final.json');
    expect(body.frequencies).toEqual([200, 400]);
    expect(body.coordinates).toEqual([[[-1, -1], [-1, -1], [-2, -2]], [[1, 1], [1, 1], [2, 2]]]);
    expect(body.pressures).toEqual([[[2, 4], [-2, -4]], [[6, 8], [-6, -8]]]);
    expect(body.surfaceVertices).toEqual([[0, -1, -2]]);
    expect([body.referenceImpedanceReal, body.referenceImpedanceImag, body.maxAttempts]).toEqual([null, null, 3]);
  });

  it('names a blank file uploaded.json and keeps the name within 64 characters', () => {
    expect(buildJobBody({ ...input, fileName: '   ' })).toMatchObject({ dataFileName: 'uploaded.json', jobName: 'uploaded-150-400Hz' });
    const long = buildJobBody({ ...input, fileName: `${'a'.repeat(60)}.json` });
    expect(long.jobName).toBe(`${'a'.repeat(40)}-150-400Hz`);
    expect(buildJobBody({ ...input, fileName: 'x'.repeat(80), freqMin: 100000.4, freqMax: 99999999999999 }).jobName.length).toBeLessThanOrEqual(64);
  });

  it('slices the reference impedance where the data set has one', () => {
    const body = buildJobBody({ ...input, dataset: { ...dataset, impedance: { real: [1, 2, 3, 4], imag: [0, 0, 0, 9] } } });
    expect([body.referenceImpedanceReal, body.referenceImpedanceImag]).toEqual([[2, 4], [0, 9]]);
  });
});

// The compute node's tests build bodies from result files by these rules too (kelmo-hw/tests/job_body_rules.hpp);
// both sides are held against this one fixture.
describe('the shared fixture', () => {
  it('gives the stored body', () => {
    const dataset = checkDataset(fixtureDataset);
    const body = buildJobBody({
      dataset,
      fileName: 'fixture.json',
      epochs: 40,
      learningRate: 0.002,
      freqMin: 150,
      freqMax: 650,
      targetFrequencyCount: 4,
      computeServerId: 1,
      measurementId: null,
    });
    expect(body).toEqual(JSON.parse(fixtureBody));
  });
});
