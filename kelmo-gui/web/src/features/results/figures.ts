// The figures shown beside a result and on its cards: class, αw and peak from the rated curve, and why αw
// is missing when the curve lacks an octave the rating needs.

import { ratedCurve, type ResultArtifact, type WithheldBand } from './artifact';
import { frequencySpan } from './roomFigures';
import { rateWeightedAbsorption, type Rating } from './rating';
import { texts } from './texts';

const neededOctaves = [250, 500, 1000, 2000] as const;

// The rating's rule gives "NC" with αw 0 to a curve that lacks an octave from 250 Hz to 2 kHz. The grade stays
// as the rule gives it, but that αw is no figure: a missing band is not zero absorption. What the screens
// show instead: the octaves the curve has no value for and the bands the estimate withheld.
export interface Unrated {
  octaves: Array<(typeof neededOctaves)[number]>;
  withheld: WithheldBand[];
}

export interface ResultFigures {
  rating: Rating;
  peak: number;
  firstFrequency: number;
  lastFrequency: number;
  unrated: Unrated | null;
}

export function resultFigures(artifact: ResultArtifact): ResultFigures {
  const curve = ratedCurve(artifact);
  let peak = -Infinity;
  for (const v of curve.values) if (typeof v === 'number' && Number.isFinite(v) && v > peak) peak = v;
  const f = artifact.freq;
  const first = typeof f[0] === 'number' && Number.isFinite(f[0]) ? Math.round(f[0]) : 0;
  const last = typeof f[f.length - 1] === 'number' && Number.isFinite(f[f.length - 1]) ? Math.round(f[f.length - 1]) : 0;
  const rating = rateWeightedAbsorption(curve.freq, curve.values);
  const unrated = rating.ok
    ? null
    : { octaves: neededOctaves.filter((octave) => rating.sampled[octave] === null), withheld: [...(artifact.excluded ?? [])].sort((a, b) => a.freq - b.freq) };
  return { rating, peak: peak === -Infinity ? 0 : peak, firstFrequency: first, lastFrequency: last, unrated };
}

// The thirds inside each octave the rating needs.
const thirdsOf: Record<(typeof neededOctaves)[number], readonly number[]> = {
  250: [200, 250, 315],
  500: [400, 500, 630],
  1000: [800, 1000, 1250],
  2000: [1600, 2000, 2500],
};

// What stands beside a missing αw: the withheld bands, grouped by their reason in the order they come, and
// the octaves without a value that no withheld band explains.
export function unratedNote(unrated: Unrated): string {
  const groups: Array<{ why: string; bands: number[] }> = [];
  for (const band of unrated.withheld) {
    const last = groups[groups.length - 1];
    if (last && last.why === band.text) last.bands.push(band.freq);
    else groups.push({ why: band.text, bands: [band.freq] });
  }
  const withheldNear = (octave: (typeof neededOctaves)[number]) =>
    unrated.withheld.some((band) => thirdsOf[octave].some((third) => Math.abs(third - band.freq) < 1e-6));
  const unexplained = unrated.octaves.filter((octave) => !withheldNear(octave));
  const parts: string[] = [];
  if (groups.length > 0) parts.push(texts.withheld(groups.map((g) => texts.withheldGroup(texts.hzList(g.bands), g.why)).join('; ')));
  if (unexplained.length > 0) parts.push(texts.noOctaveValue(texts.hzList(unexplained)));
  return parts.join(' · ');
}

export const artifactSpan = (artifact: ResultArtifact) => frequencySpan(artifact.freq);
