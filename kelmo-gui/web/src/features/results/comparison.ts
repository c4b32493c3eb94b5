// The rows several results share in one chart: one series per result, one row per frequency of any series.

import type { AnalysisResult } from '../../workspace/types';
import type { ResultArtifact } from './artifact';
import { frequencyKey, resultRows, type BandMode } from './bands';
import { resultLabel } from './labels';

export interface ComparisonItem {
  result: AnalysisResult;
  artifact: ResultArtifact;
}

export interface ComparisonSeries {
  key: string;
  name: string;
  colour: string;
  runId: string;
}

export type ComparisonRow = { freq: number } & Record<string, number | null>;

export function comparisonRows(
  items: readonly ComparisonItem[],
  mode: BandMode,
  palette: readonly string[],
  names: Readonly<Record<string, string>>,
): { rows: ComparisonRow[]; series: ComparisonSeries[] } {
  const series: ComparisonSeries[] = items.map((item, i) => ({
    key: `series_${i}`,
    name: names[item.result.runId] ?? resultLabel(item.result),
    colour: palette.length > 0 ? palette[i % palette.length] : '#000000',
    runId: item.result.runId,
  }));
  const byKey = new Map<string, ComparisonRow>();
  items.forEach((item, i) => {
    const key = series[i].key;
    for (const row of resultRows(item.artifact, mode)) {
      const k = frequencyKey(row.freq);
      let target = byKey.get(k);
      if (!target) {
        target = { freq: row.freq } as ComparisonRow;
        byKey.set(k, target);
      }
      target[`${key}_impedance_real`] = row.estimatedReal;
      target[`${key}_impedance_imag`] = row.estimatedImag;
      target[`${key}_absorption`] = row.estimatedAbsorption;
    }
  });
  const rows = [...byKey.values()].sort((a, b) => a.freq - b.freq);
  // Every row carries every series' members, absent ones as null, so exports and charts read one shape.
  for (const row of rows)
    for (const s of series)
      for (const member of ['_impedance_real', '_impedance_imag', '_absorption'])
        if (!(`${s.key}${member}` in row)) row[`${s.key}${member}`] = null;
  return { rows, series };
}
