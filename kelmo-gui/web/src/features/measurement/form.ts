// The batch form's pure rules: heights, the command targets shown beside them, the numeric fields with their
// checks, and the checks a start goes through before anything is sent.

import type { MeasurementRunRequest } from '../../native/records.generated';
import { isDeviceName } from './hardware';
import { texts } from './texts';

// The form as typed; every field stays text so that what the operator typed is never reformatted under them.
export interface MeasurementForm {
  serialSuffix: string;
  zText: string;
  archiveDir: string;
  filePrefix: string;
  stimulusType: string;
  // A folder holding verified calibration files; empty means the built-in calibration.
  calibrationCacheDir: string;
  indexStart: string;
  indexEnd: string;
  repeatsPerPos: string;
  systemVolumePercent: string;
  frequencyMinHz: string;
  frequencyMaxHz: string;
  stimulusDurationS: string;
  postRecordingSilenceS: string;
}

export type NumericKey =
  | 'indexStart'
  | 'indexEnd'
  | 'repeatsPerPos'
  | 'systemVolumePercent'
  | 'frequencyMinHz'
  | 'frequencyMaxHz'
  | 'stimulusDurationS'
  | 'postRecordingSilenceS';

export interface NumberRule {
  label: string;
  integer?: boolean;
  min?: number;
  max?: number;
}

// In validation order; the defaults fill a field that has no stored number.
export const numericFields: readonly { key: NumericKey; rule: NumberRule; fallback: number }[] = [
  { key: 'indexStart', rule: { label: 'Start index', integer: true, min: 1 }, fallback: 1 },
  { key: 'indexEnd', rule: { label: 'End index', integer: true, min: 1 }, fallback: 1 },
  { key: 'repeatsPerPos', rule: { label: 'Repeats / position', integer: true, min: 1, max: 10 }, fallback: 1 },
  { key: 'systemVolumePercent', rule: { label: 'System volume %', min: 0, max: 100 }, fallback: 75 },
  { key: 'frequencyMinHz', rule: { label: 'Frequency min Hz', min: 1 }, fallback: 80 },
  { key: 'frequencyMaxHz', rule: { label: 'Frequency max Hz', min: 1 }, fallback: 4050 },
  { key: 'stimulusDurationS', rule: { label: 'Noise duration s', min: 0.1 }, fallback: 5 },
  { key: 'postRecordingSilenceS', rule: { label: 'Silence after recording s', min: 0 }, fallback: 1 },
];

export type FieldResult = { ok: true; value: number } | { ok: false; error: string };

export function validateNumberField(text: string, rule: NumberRule): FieldResult {
  const trimmed = text.trim();
  if (trimmed === '') return { ok: false, error: `${rule.label} is required.` };
  const value = Number(trimmed);
  if (!Number.isFinite(value)) return { ok: false, error: `${rule.label} must be a number.` };
  if (rule.integer && !Number.isInteger(value)) return { ok: false, error: `${rule.label} must be a whole number.` };
  if (rule.min !== undefined && value < rule.min) return { ok: false, error: `${rule.label} must be at least ${rule.min}.` };
  if (rule.max !== undefined && value > rule.max) return { ok: false, error: `${rule.label} must be at most ${rule.max}.` };
  return { ok: true, value };
}

// Heights as typed: commas, semicolons and white space separate them; what does not read as a number is
// dropped without a word, so a trailing note does not block a batch.
export function parseHeights(text: string): number[] {
  return text
    .split(/[,;\s]+/)
    .filter((piece) => piece !== '')
    .map(Number)
    .filter(Number.isFinite);
}

// The stage is driven 5 mm below each measurement height.
export function commandTargetsText(heights: readonly number[]): string {
  return heights.map((z) => z - 5).map((t) => (Number.isInteger(t) ? String(t) : t.toFixed(2))).join(', ');
}

export type NumericValues = Record<NumericKey, number>;

// All eight fields first, so the operator sees every wrong field in one line; only then the two orderings.
export function validateForm(form: MeasurementForm): { ok: true; values: NumericValues } | { ok: false; message: string } {
  const errors: string[] = [];
  const values = {} as NumericValues;
  for (const { key, rule } of numericFields) {
    const result = validateNumberField(form[key], rule);
    if (result.ok) values[key] = result.value;
    else errors.push(result.error);
  }
  if (errors.length > 0) return { ok: false, message: errors.join(' ') };
  if (values.indexEnd < values.indexStart) return { ok: false, message: texts.endBeforeStart };
  if (values.frequencyMaxHz <= values.frequencyMinHz) return { ok: false, message: texts.maxNotAboveMin };
  return { ok: true, values };
}

export type FieldErrors = Partial<Record<keyof MeasurementForm, string>>;

// Every wrong field at once, each with its own message, to stand beside it: the heights, each numeric
// field, and each ordering whose two fields read well on their own.
export function fieldErrors(form: MeasurementForm): FieldErrors {
  const errors: FieldErrors = {};
  if (parseHeights(form.zText).length === 0) errors.zText = texts.heightsInvalid;
  const values: Partial<NumericValues> = {};
  for (const { key, rule } of numericFields) {
    const result = validateNumberField(form[key], rule);
    if (result.ok) values[key] = result.value;
    else errors[key] = result.error;
  }
  const { indexStart, indexEnd, frequencyMinHz, frequencyMaxHz } = values;
  if (indexStart !== undefined && indexEnd !== undefined && indexEnd < indexStart) errors.indexEnd = texts.endBeforeStart;
  if (frequencyMinHz !== undefined && frequencyMaxHz !== undefined && frequencyMaxHz <= frequencyMinHz) {
    errors.frequencyMaxHz = texts.maxNotAboveMin;
  }
  return errors;
}

export interface StartInput {
  blockedReason: string | null;
  profile: string;
  form: MeasurementForm;
  outputDeviceName: string;
}

// What a press of the start button does before any call: the refusal's one log line, or the run request.
export function checkStart(input: StartInput): { ok: false; message: string } | { ok: true; request: MeasurementRunRequest } {
  if (input.blockedReason) return { ok: false, message: input.blockedReason };
  const heights = parseHeights(input.form.zText);
  if (heights.length === 0) return { ok: false, message: texts.heightsInvalid };
  const checked = validateForm(input.form);
  if (!checked.ok) return checked;
  const v = checked.values;
  return {
    ok: true,
    request: {
      profile: input.profile,
      serialSuffix: input.form.serialSuffix,
      measurementZMm: heights,
      archiveDir: input.form.archiveDir,
      filePrefix: input.form.filePrefix,
      demoIndexStart: v.indexStart,
      demoIndexEnd: v.indexEnd,
      repeatsPerPos: v.repeatsPerPos,
      systemVolumePercent: v.systemVolumePercent,
      stimulusType: input.form.stimulusType,
      frequencyMinHz: v.frequencyMinHz,
      frequencyMaxHz: v.frequencyMaxHz,
      stimulusDurationS: v.stimulusDurationS,
      postRecordingSilenceS: v.postRecordingSilenceS,
      outputDeviceName: isDeviceName(input.outputDeviceName) ? input.outputDeviceName : null,
      outputRoot: '',
      calibrationCacheDir: input.form.calibrationCacheDir,
    },
  };
}
