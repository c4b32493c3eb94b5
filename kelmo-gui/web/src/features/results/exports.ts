// The text exports: one result's absorption CSV, the comparison CSVs and the ODEON material sheet. Numbers are
// written by String(n), the shortest text that reads back as the same double; absent values are empty; lines
// end with LF and the text has no final line end.

import type { AnalysisResult, WorkspaceRow } from '../../workspace/types';
import type { ResultArtifact } from './artifact';
import { thirdOctaveCentres, type BandMode, type ResultRow } from './bands';
import type { ComparisonRow, ComparisonSeries } from './comparison';
import { resultFileBase, resultLabel } from './labels';

const cell = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

// A text cell that a spreadsheet would run as a formula (a user's title "=HYPERLINK(...)") gets a leading
// apostrophe, which spreadsheets read as "this is text". Numbers never pass through here.
export function textCell(text: string): string {
  return /^[=+\-@\t\r]/.test(text) ? `'${text}` : text;
}

// A header cell holding a quote, a comma, a line feed or a carriage return is quoted, inner quotes doubled.
export function csvHeaderCell(text: string): string {
  const safe = textCell(text);
  return /[",\n\r]/.test(safe) ? `"${safe.replace(/"/g, '""')}"` : safe;
}

export function absorptionCsv(rows: readonly ResultRow[]): string {
  return ['frequency_hz,absorption', ...rows.map((r) => `${cell(r.freq)},${cell(r.estimatedAbsorption)}`)].join('\n');
}

export type ComparisonKind = 'impedance' | 'absorption';

export function comparisonCsv(rows: readonly ComparisonRow[], series: readonly ComparisonSeries[], kind: ComparisonKind): string {
  const header =
    kind === 'impedance'
      ? ['frequency_hz', ...series.flatMap((s) => [`${s.name} real`, `${s.name} imag`])]
      : ['frequency_hz', ...series.map((s) => s.name)];
  const members = kind === 'impedance' ? ['_impedance_real', '_impedance_imag'] : ['_absorption'];
  const lines = rows.map((row) =>
    [cell(row.freq), ...series.flatMap((s) => members.map((m) => cell(row[`${s.key}${m}`])))].join(','),
  );
  return [header.map(csvHeaderCell).join(','), ...lines].join('\n');
}

// Three decimals with trailing zeros and point removed; a negative zero reads "0".
export function sheetNumber(value: number): string {
  const text = value.toFixed(3).replace(/\.?0+$/, '');
  return text === '-0' ? '0' : text;
}

const clampUnit = (v: number) => Math.min(1, Math.max(0, v));
const near = (a: number, b: number) => Math.abs(a - b) <= 1e-6;

function rowAbsorption(rows: readonly ResultRow[], centre: number): string {
  const row = rows.find((r) => near(r.freq, centre));
  const v = row?.estimatedAbsorption;
  return typeof v === 'number' && Number.isFinite(v) ? sheetNumber(clampUnit(v)) : '';
}

function firstNonBlank(...texts: Array<string | null | undefined>): string {
  for (const t of texts) if (typeof t === 'string' && t.trim() !== '') return t.trim();
  return '';
}

function firstUtcDate(...texts: Array<string | null | undefined>): string {
  for (const t of texts) {
    const ms = Date.parse(t ?? '');
    if (!Number.isNaN(ms)) return new Date(ms).toISOString().slice(0, 10);
  }
  return '';
}

const sheetOctaves: ReadonlyArray<readonly [string, number]> = [
  ['63Hz', 63],
  ['125Hz*', 125],
  ['250Hz*', 250],
  ['500Hz*', 500],
  ['1kHz*', 1000],
  ['2kHz*', 2000],
  ['4kHz*', 4000],
  ['8kHz', 8000],
];

const sheetCell = (text: string) => text.replace(/[\t\r\n]+/g, ' ').trim();

export function materialSheetTsv(
  result: AnalysisResult,
  measurement: WorkspaceRow | null | undefined,
  artifact: ResultArtifact,
  octaveRows: readonly ResultRow[],
  thirdRows: readonly ResultRow[],
  // Where the measurement came from ("Calibration: ... · Rig: simulated"), added to the summary.
  provenance = '',
): string {
  const m = measurement ?? undefined;
  const date = firstUtcDate(m?.measuredAt, result.generatedAt, result.createdAt);
  const third = artifact.absorption_est_1_3_oct;
  const thirdValue = (centre: number) => {
    if (third) {
      const count = Math.min(third.freq.length, third.values.length);
      for (let i = 0; i < count; i++) {
        const v = third.values[i];
        // The artifact's own band values are written as the service computed them, unclamped.
        if (near(third.freq[i], centre) && typeof v === 'number' && Number.isFinite(v)) return sheetNumber(v);
      }
    }
    return rowAbsorption(thirdRows, centre);
  };
  const text = (value: string) => textCell(sheetCell(value));
  const columns: Array<[string, string]> = [
    ['Company name*', 'KELMO'],
    ['Product name*', text(firstNonBlank(m?.materialName, m?.title, resultLabel(result), resultFileBase(result)))],
    ['Product summary', text([firstNonBlank(m?.notes, `KELMO result ${result.runId.slice(0, 8)}`), provenance.trim()].filter(Boolean).join(' · '))],
    ['Category', text(firstNonBlank(m?.surfaceName, m?.projectName))],
    ['Thickness [cm]', ''],
    ['Property 2', ''],
    ['Property 3', ''],
    ['Property 4', ''],
    ['Property 5', ''],
    ['Property 6', ''],
    ...sheetOctaves.map(([header, centre]): [string, string] => [header, rowAbsorption(octaveRows, centre)]),
    ['Date created [yyyy-mm-dd]', date],
    ['Date modified [yyyy-mm-dd]', date],
    ['url-logo', ''],
    ['url-image', ''],
    ['url-cross-section-image', ''],
    ['url-webpage', ''],
    ['url-brochure', ''],
    ['url-report', ''],
    ['Sample Area [m²]', ''],
    ...thirdOctaveCentres.map((centre): [string, string] => [`A${centre}Hz`, thirdValue(centre)]),
  ];
  // The text cells are already made safe; sheetCell leaves a leading apostrophe alone.
  return [columns.map(([h]) => sheetCell(h)).join('\t'), columns.map(([, v]) => sheetCell(v)).join('\t')].join('\n');
}

export const csvType = 'text/csv;charset=utf-8';
export const tsvType = 'text/tab-separated-values;charset=utf-8';

export const fileNames = {
  absorption: (base: string, mode: BandMode) => `${base}_absorption_${mode}.csv`,
  materialSheet: (base: string) => `${base}_odeon_material.tsv`,
  comparison: (kind: ComparisonKind, mode: BandMode) => `comparison_${kind}_${mode}.csv`,
  comparisonFigure: (kind: ComparisonKind, mode: BandMode, scale: string) => `comparison_${kind}_${mode}_${scale}.png`,
  figure: (base: string, section: 'impedance' | 'absorption', mode: BandMode, scale: string, format: 'png' | 'pdf') =>
    `${base}_${section}_${mode}_${scale}.${format}`,
  impedanceExport: (base: string, profile: string) => `${base}_impedance_${profile}.${profile === 'treble' ? 'txt' : 'csv'}`,
};
