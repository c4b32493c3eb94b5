import { afterEach, describe, expect, it, vi } from 'vitest';
import { fieldNumber, readPreferences, builtinPreferences } from './preferences';
import {
  copyName,
  customProfiles,
  defaultReadOnly,
  defaultSummary,
  editCopies,
  saveBody,
  type ExperimentProfile,
} from './profiles';
import {
  clampRange,
  rangeHint,
  saveDisabled,
  saveSteps,
  sourceKeyOf,
  storeAfterReset,
  storeAfterSave,
  defaultButtonDisabled,
  type RangePanel,
} from './range';
import { texts } from './texts';

const profile = (fields: Partial<ExperimentProfile>): ExperimentProfile => ({
  id: 1,
  name: 'Global',
  description: null,
  scope: 'BUILTIN',
  configVersion: 1,
  configJson: '{}',
  autoRunEnabled: false,
  isGlobalDefault: false,
  archivedAt: null,
  ...fields,
});

describe('global default summary', () => {
  const withConfig = (configJson: string) => [profile({ isGlobalDefault: true, configJson })];
  it.each([
    [
      'optimizer and training range',
      withConfig('{"optimizer":{"type":"adam"},"training":{"targetFrequencyCount":200,"freqMin":125,"freqMax":4000}}'),
      { optimizer: 'adam', count: 200, freqMin: 125, freqMax: 4000 },
      'Global default is currently using adam with 200 sampled frequencies.',
    ],
    [
      'an optimizer type that is no text and numbers given as text',
      withConfig('{"optimizer":{"type":3},"training":{"targetFrequencyCount":"200","freqMax":8000}}'),
      { optimizer: 'unknown', count: null, freqMin: null, freqMax: 8000 },
      'Global default is currently using unknown.',
    ],
    ['configuration text that is no JSON', withConfig('{oops'), { optimizer: 'unknown', count: null, freqMin: null, freqMax: null }, 'Global default is currently using unknown.'],
    ['JSON that is no object', withConfig('[1]'), { optimizer: 'unknown', count: null, freqMin: null, freqMax: null }, 'Global default is currently using unknown.'],
    ['no global default (a USER reads no profiles)', undefined, { optimizer: 'unknown', count: null, freqMin: null, freqMax: null }, 'Global default is currently using unknown.'],
  ])('%s', (_what, profiles, summary, line) => {
    const read = defaultSummary(profiles);
    expect(read).toEqual(summary);
    expect(texts.summary(read.optimizer, read.count)).toBe(line);
  });
});

describe('preferences', () => {
  it.each([
    ['an empty field sends 0', '', 0],
    ['white space is empty', '  ', 0],
    ['a number below the field minimum is kept', '-5', -5],
    ['a decimal', '0.0005', 0.0005],
  ])('%s', (_what, text, value) => {
    expect(fieldNumber(text)).toBe(value);
  });

  it('reads the answer member by member, keeping validationEpochs and the held value of a missing member', () => {
    const held = { ...builtinPreferences, trainingEpochs: 300 };
    expect(readPreferences({ learningRate: 0.002, validationEpochs: 7, showReference: 'yes' }, held)).toEqual({
      trainingEpochs: 300,
      validationEpochs: 7,
      learningRate: 0.002,
      showReference: false,
    });
  });
});

describe('experiment profiles by role and scope', () => {
  const list = [
    profile({ id: 1, isGlobalDefault: true }),
    profile({ id: 2, scope: 'BUILTIN' }),
    profile({ id: 3, scope: 'CUSTOM', name: 'Sweep' }),
    profile({ id: 4, scope: 'CUSTOM', archivedAt: '2026-05-01T00:00:00Z' }),
    profile({ id: 5, scope: 'OTHER' }),
    profile({ id: 6, scope: 'CUSTOM', isGlobalDefault: false, name: 'Night' }),
  ];

  it('lists only custom profiles that are neither the default nor archived', () => {
    expect(customProfiles(list).map((p) => p.id)).toEqual([3, 6]);
  });

  it.each([
    ['BUILTIN', 'OPERATOR', true],
    ['BUILTIN', 'ADMIN', false],
    ['BUILTIN', 'MANAGER', false],
    ['CUSTOM', 'OPERATOR', false],
  ])('a %s global default seen by %s is read-only: %s', (scope, role, readOnly) => {
    expect(defaultReadOnly(profile({ scope, isGlobalDefault: true }), role)).toBe(readOnly);
  });

  it('builds one edit copy per profile, a null description as empty text', () => {
    expect(editCopies([profile({ id: 9, name: 'A', description: null, configJson: '{"a":1}', autoRunEnabled: true })])).toEqual({
      9: { name: 'A', description: '', autoRunEnabled: true, configJson: '{"a":1}' },
    });
  });

  it.each([
    ['trims name and description, keeps the configuration as typed', { name: ' A ', description: ' d ', autoRunEnabled: true, configJson: ' {x ' }, { name: 'A', description: 'd', autoRunEnabled: true, configJson: ' {x ' }],
    ['a blank description goes as null', { name: 'A', description: '  ', autoRunEnabled: false, configJson: '{}' }, { name: 'A', description: null, autoRunEnabled: false, configJson: '{}' }],
  ])('save %s', (_what, edit, body) => {
    expect(saveBody(edit)).toEqual(body);
  });

  it.each([
    ['the edited name trimmed', ' Night run ', 'Night run copy'],
    ['the profile name when the edit is blank', '  ', 'Sweep copy'],
  ])('a copy is named after %s', (_what, name, copy) => {
    expect(copyName({ name, description: '', autoRunEnabled: false, configJson: '{}' }, profile({ name: 'Sweep' }))).toBe(copy);
  });
});

describe('frequency range panel', () => {
  const panel = (fields: Partial<RangePanel>): RangePanel => ({
    hasDataset: true,
    sourceKey: 'source:a.json',
    username: 'operator',
    current: [200, 2000],
    saved: null,
    fallback: [125, 4000],
    state: 'idle',
    ...fields,
  });

  it.each([
    ['an edited range can be saved', {}, false],
    ['while saving', { state: 'saving' as const }, true],
    ['without a data set', { hasDataset: false }, true],
    ['without a source key', { sourceKey: null }, true],
    ['without a user', { username: '' }, true],
    ['the range equals the saved one', { saved: [200, 2000] as [number, number] }, true],
    ['nothing saved and the range equals the fallback', { current: [125, 4000] as [number, number] }, true],
    ['a minimum above the maximum', { current: [3000, 2000] as [number, number] }, true],
    ['a minimum equal to the maximum', { current: [2000, 2000] as [number, number] }, true],
  ])('save range: %s -> disabled %s', (_what, fields, disabled) => {
    expect(saveDisabled(panel(fields))).toBe(disabled);
  });

  it.each([
    ['without a data set', { hasDataset: false, saved: [1, 2] as [number, number] }, true],
    ['nothing saved and the fallback shown', { current: [125, 4000] as [number, number] }, true],
    ['nothing saved but an edited range', {}, false],
    ['a saved range', { saved: [125, 4000] as [number, number], current: [125, 4000] as [number, number] }, false],
  ])('use default: %s -> disabled %s', (_what, fields, disabled) => {
    expect(defaultButtonDisabled(panel(fields))).toBe(disabled);
  });

  it.each([
    ['saving', { state: 'saving' as const }, texts.rangeSaving],
    ['saved and unchanged', { state: 'saved' as const, saved: [200, 2000] as [number, number] }, texts.rangeSaved],
    ['saved, then edited', { state: 'saved' as const, saved: [200, 3000] as [number, number] }, texts.rangeIdle],
    ['reset with nothing left to reset', { state: 'reset' as const, current: [125, 4000] as [number, number] }, texts.rangeReset],
    ['idle', {}, texts.rangeIdle],
  ])('hint while %s', (_what, fields, hint) => {
    expect(rangeHint(panel(fields))).toBe(hint);
  });

  it.each([
    ['inside the bounds', [200, 2000], [200, 2000]],
    ['cut to the bounds', [50, 9000], [100, 5000]],
    ['nothing inside the bounds gives the bounds', [6000, 7000], [100, 5000]],
  ])('clamping %s', (_what, wanted, clamped) => {
    expect(clampRange(wanted as [number, number], [100, 5000])).toEqual(clamped);
  });

  it('a save leaves exactly the default and the current source; use default removes just those two', () => {
    const saved = storeAfterSave('source:a.json', [200, 2000]);
    expect(saved).toEqual({ __default__: [200, 2000], 'source:a.json': [200, 2000] });
    expect(storeAfterReset({ ...saved, 'source:b.json': [1, 2] }, 'source:a.json')).toEqual({ 'source:b.json': [1, 2] });
  });

  describe('the state after a save, on the fake clock', () => {
    afterEach(() => vi.useRealTimers());
    const stepped = () => {
      vi.useFakeTimers();
      const shown: string[] = [];
      return { shown, steps: saveSteps((state) => shown.push(state)) };
    };

    it('shows saving at once and saved 220 ms later', () => {
      const { shown, steps } = stepped();
      steps.save();
      expect(shown).toEqual(['saving']);
      vi.advanceTimersByTime(219);
      expect(shown).toEqual(['saving']);
      vi.advanceTimersByTime(1);
      expect(shown).toEqual(['saving', 'saved']);
      vi.advanceTimersByTime(10_000);
      expect(shown).toEqual(['saving', 'saved']);
    });

    it('a second save starts the 220 ms again', () => {
      const { shown, steps } = stepped();
      steps.save();
      vi.advanceTimersByTime(200);
      steps.save();
      vi.advanceTimersByTime(219);
      expect(shown).toEqual(['saving', 'saving']);
      vi.advanceTimersByTime(1);
      expect(shown).toEqual(['saving', 'saving', 'saved']);
    });

    it('a cancel before the 220 ms leaves it saving', () => {
      const { shown, steps } = stepped();
      steps.save();
      vi.advanceTimersByTime(219);
      steps.cancel();
      vi.advanceTimersByTime(10_000);
      expect(shown).toEqual(['saving']);
    });
  });

  it.each([
    ['a source path wins', ['runs/a.json', 4, 'up.json'], 'source:runs/a.json'],
    ['else the measurement id', [null, 4, 'up.json'], 'measurement:4'],
    ['else the trimmed upload name', [null, null, ' up.json '], 'upload:up.json'],
    ['none of them', [null, null, '  '], null],
  ])('source key: %s', (_what, [path, id, name], key) => {
    expect(sourceKeyOf(path as string | null, id as number | null, name as string | null)).toBe(key);
  });
});
