// The figures shown beside a result and on its cards: class, αw and peak from the rated curve.

import { ratedCurve, type ResultArtifact } from './artifact';
import { frequencySpan } from './roomFigures';
import { rateWeightedAbsorption, type Rating } from './rating';

export interface ResultFigures {
  rating: Rating;
  peak: number;
  firstFrequency: number;
  lastFrequency: number;
}

export function resultFigures(artifact: ResultArtifact): ResultFigures {
  const curve = ratedCurve(artifact);
  let peak = -Infinity;
  for (const v of curve.values) if (typeof v === 'number' && Number.isFinite(v) && v > peak) peak = v;
  const f = artifact.freq;
  const first = typeof f[0] === 'number' && Number.isFinite(f[0]) ? Math.round(f[0]) : 0;
  const last = typeof f[f.length - 1] === 'number' && Number.isFinite(f[f.length - 1]) ? Math.round(f[f.length - 1]) : 0;
  return { rating: rateWeightedAbsorption(curve.freq, curve.values), peak: peak === -Infinity ? 0 : peak, firstFrequency: first, lastFrequency: last };
}

export const artifactSpan = (artifact: ResultArtifact) => frequencySpan(artifact.freq);
