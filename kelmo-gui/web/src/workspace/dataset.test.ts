import { describe, expect, it } from 'vitest';
import { checkDataset } from './dataset';

const valid = {
  frequencies: [100, 200],
  coordinates: [[0, 0, 0], [1, 1, 1]],
  pressures: { real: [[1, 2], [3, 4]], imag: [[0, 0], [0, 0]] },
  surfaceVertices: [[0, 0, 0]],
  impedance: { real: [1, 1], imag: [0, 0] },
};
const text = (change: Record<string, unknown>) => JSON.stringify({ ...valid, ...change });

describe('data-set check', () => {
  it('accepts a well-formed set, with or without impedance', () => {
    expect(checkDataset(text({})).frequencies).toEqual([100, 200]);
    expect(checkDataset(text({ impedance: undefined })).impedance).toBeUndefined();
  });

  it.each([
    ['missing frequencies', { frequencies: [] }, 'Dataset is missing frequencies.'],
    ['missing coordinates', { coordinates: undefined }, 'Dataset is missing coordinates.'],
    ['missing pressures', { pressures: { real: [] } }, 'Dataset is missing pressures.real / pressures.imag.'],
    ['missing vertices', { surfaceVertices: [] }, 'Dataset is missing surfaceVertices.'],
    ['a frequency as text', { frequencies: [100, '200'] }, 'Dataset frequencies must all be numbers.'],
    ['a coordinate of two numbers', { coordinates: [[0, 0], [1, 1, 1]] }, 'Dataset coordinates must each be three finite numbers.'],
    ['a coordinate holding null', { coordinates: [[0, null, 0], [1, 1, 1]] }, 'Dataset coordinates must each be three finite numbers.'],
    ['a pressure row too few', { pressures: { real: [[1, 2]], imag: [[0, 0], [0, 0]] } }, 'Dataset pressures.real must have one row per coordinate with one finite value per frequency.'],
    ['a pressure row too short', { pressures: { real: [[1, 2], [3, 4]], imag: [[0], [0, 0]] } }, 'Dataset pressures.imag must have one row per coordinate with one finite value per frequency.'],
    ['a pressure value null', { pressures: { real: [[1, null], [3, 4]], imag: [[0, 0], [0, 0]] } }, 'Dataset pressures.real must have one row per coordinate with one finite value per frequency.'],
    ['a vertex as text', { surfaceVertices: [['0', 0, 0]] }, 'Dataset surfaceVertices must each be three finite numbers.'],
    ['impedance of another length', { impedance: { real: [1], imag: [0, 0] } }, 'Dataset impedance.real must have one finite value per frequency.'],
  ])('refuses %s', (_what, change, message) => {
    expect(() => checkDataset(text(change))).toThrow(message);
  });

  it('reports text that is not JSON with the parser message, and a list as missing frequencies', () => {
    expect(() => checkDataset('{')).toThrow(SyntaxError);
    expect(() => checkDataset('[1]')).toThrow('Dataset is missing frequencies.');
  });
});
