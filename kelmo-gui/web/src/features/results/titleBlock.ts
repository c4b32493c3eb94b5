// The block above an exported figure, so a figure pasted into a report says what it shows: the
// measurement, when it was measured, the result's run, αw with its class, and where the data came from.

import { formatDate } from '../../ui/format';
import type { AnalysisResult, WorkspaceRow } from '../../workspace/types';
import { unratedNote, type ResultFigures } from './figures';
import { resultLabel } from './labels';
import { provenanceLine } from './provenance';
import { shapeIndicators } from './rating';
import { texts } from './texts';

export interface TitleBlock {
  title: string;
  lines: string[];
}

// αw with the shape indicators of its curve, as a report writes it: "0.40 (M)"; "—" where the curve lacks an
// octave the rating needs.
export function alphaWText(figures: ResultFigures): string {
  if (figures.unrated) return texts.alphaWMissing;
  const shape = shapeIndicators(figures.rating);
  const value = figures.rating.alphaW.toFixed(2);
  return shape ? `${value} (${shape})` : value;
}

export function figureTitleBlock(
  result: AnalysisResult,
  measurement: WorkspaceRow | null | undefined,
  figures: ResultFigures,
  dataset: unknown,
): TitleBlock {
  const title = measurement?.title?.trim() || resultLabel(result);
  const when = measurement?.measuredAt ? texts.measuredOn(formatDate(measurement.measuredAt)) : '';
  const lines = [
    [when, texts.runOf(result.runId)].filter(Boolean).join(' · '),
    texts.ratingLine(alphaWText(figures), figures.rating.grade),
    figures.unrated ? unratedNote(figures.unrated) : '',
    provenanceLine(dataset),
  ];
  return { title, lines: lines.filter((line) => line !== '') };
}
