// The batch options kept per array profile in the web view's storage, and how the form is filled from them.

import type { ProfileSummary } from '../../native/records.generated';
import { storageKeys, type KeyValueStorage } from '../../storage/storageKeys';
import { numericFields, type MeasurementForm } from './form';

export type MeasurementOptions = Partial<Record<keyof MeasurementForm, unknown>>;

export interface StoredOptions {
  selectedProfileName?: unknown;
  byProfile: Record<string, MeasurementOptions>;
}

export const defaultProfileName = '3x3_10mic';

// Archive folder names earlier versions filled in by themselves; a stored one is replaced like an empty
// folder, so old installations do not keep writing into a shared catch-all folder.
export const legacyArchiveFolders = ['archive', 'nuvo_archive'] as const;

const defaultPrefixes: Record<string, string> = { '3x3_10mic': 'Air', '4x4_18mic': 'Gyptone_Modus' };

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export function readStoredOptions(storage: KeyValueStorage | null): StoredOptions {
  let parsed: unknown = null;
  try {
    parsed = JSON.parse(storage?.getItem(storageKeys.measurementOptions) ?? 'null');
  } catch {
    parsed = null;
  }
  if (!isObject(parsed)) return { byProfile: {} };
  const byProfile: Record<string, MeasurementOptions> = {};
  if (isObject(parsed.byProfile)) {
    for (const [name, options] of Object.entries(parsed.byProfile)) if (isObject(options)) byProfile[name] = options;
  }
  return { selectedProfileName: parsed.selectedProfileName, byProfile };
}

export function storedProfileName(stored: StoredOptions): string {
  return typeof stored.selectedProfileName === 'string' && stored.selectedProfileName !== ''
    ? stored.selectedProfileName
    : defaultProfileName;
}

// The form as stored: texts as typed, numbers as JSON numbers (a field that does not read as one is left out).
export function optionsFromForm(form: MeasurementForm): MeasurementOptions {
  const options: MeasurementOptions = {
    serialSuffix: form.serialSuffix,
    zText: form.zText,
    archiveDir: form.archiveDir,
    filePrefix: form.filePrefix,
    stimulusType: form.stimulusType,
    calibrationCacheDir: form.calibrationCacheDir,
  };
  for (const { key } of numericFields) {
    const text = form[key].trim();
    const value = Number(text);
    if (text !== '' && Number.isFinite(value)) options[key] = value;
  }
  return options;
}

// Writes what the user changed: the selected profile, and with a form that profile's options; the other
// profiles' stored options are kept as they are in storage now.
export function writeOptions(storage: KeyValueStorage | null, profile: string, form?: MeasurementForm) {
  if (!storage) return;
  const { byProfile } = readStoredOptions(storage);
  const next = form ? { ...byProfile, [profile]: optionsFromForm(form) } : byProfile;
  try {
    storage.setItem(storageKeys.measurementOptions, JSON.stringify({ selectedProfileName: profile, byProfile: next }));
  } catch {
    // storage full or refused: the form still holds the values for this session
  }
}

export function localDateText(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

// A stored folder that is a date (the default of an earlier day), empty or a legacy name becomes today's
// date, so each day's batches land in a folder of their own.
export function archiveFolderFor(stored: unknown, today: string): string {
  const text = typeof stored === 'string' ? stored.trim() : '';
  if (text === '' || /^\d{4}-\d{2}-\d{2}$/.test(text)) return today;
  if ((legacyArchiveFolders as readonly string[]).includes(text)) return today;
  return text;
}

const storedText = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
const storedNumber = (value: unknown): string | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? String(value) : undefined;

function numbersFrom(options: MeasurementOptions | undefined) {
  const fields = {} as Pick<MeasurementForm, (typeof numericFields)[number]['key']>;
  for (const { key, fallback } of numericFields) fields[key] = storedNumber(options?.[key]) ?? String(fallback);
  return fields;
}

// The form before the profile list has arrived.
export function initialForm(stored: StoredOptions, today: string): MeasurementForm {
  const profile = storedProfileName(stored);
  const options = stored.byProfile[profile];
  return {
    serialSuffix: storedText(options?.serialSuffix) ?? '',
    zText: storedText(options?.zText) ?? '20, 50',
    archiveDir: archiveFolderFor(options?.archiveDir, today),
    filePrefix: storedText(options?.filePrefix) ?? defaultPrefixes[profile] ?? '',
    stimulusType: storedText(options?.stimulusType) ?? 'sweep',
    calibrationCacheDir: storedText(options?.calibrationCacheDir) ?? '',
    ...numbersFrom(options),
  };
}

// The form for a newly selected profile summary, from its stored options (or none) and the current form.
export function loadProfileForm(
  profile: ProfileSummary,
  options: MeasurementOptions | undefined,
  current: MeasurementForm,
  today: string,
): MeasurementForm {
  const listed = (suffix: string) => suffix !== '' && profile.serialSuffixes.includes(suffix);
  const storedSuffix = storedText(options?.serialSuffix) ?? '';
  const serialSuffix = listed(storedSuffix)
    ? storedSuffix
    : listed(current.serialSuffix)
      ? current.serialSuffix
      : profile.defaultSerialSuffix;
  const known = profile.name in defaultPrefixes;
  return {
    serialSuffix,
    zText: storedText(options?.zText) ?? profile.measurementZMm.join(', '),
    archiveDir: known ? archiveFolderFor(options?.archiveDir, today) : current.archiveDir,
    filePrefix: known ? (storedText(options?.filePrefix) ?? defaultPrefixes[profile.name]) : current.filePrefix,
    stimulusType: storedText(options?.stimulusType) ?? 'sweep',
    calibrationCacheDir: storedText(options?.calibrationCacheDir) ?? '',
    ...numbersFrom(options),
  };
}

// Which profile is selected once the list arrives: the current one, else the stored one, else the first.
export function pickProfile(list: readonly ProfileSummary[], current: string, storedName: string): string {
  const names = list.map((p) => p.name);
  if (names.includes(current)) return current;
  if (names.includes(storedName)) return storedName;
  return names[0] ?? current;
}
