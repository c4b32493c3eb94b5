import { describe, expect, it } from 'vitest';
import type { RunReport } from '../../native/measurement';
import {
  batchOutcome,
  cancellingProgress,
  isClosing,
  nextProgress,
  counterText,
  entriesFromSavedFiles,
  entriesToRegister,
  failedEntryLines,
  phaseWords,
  progressPercent,
  sourceKindWords,
} from './batch';

const report = (over: Partial<RunReport>): RunReport => ({
  success: true,
  savedFiles: [],
  entries: [],
  inspectionFile: 'C:\\runs\\inspect.json',
  log: [],
  ...over,
});

describe('saved files without entries', () => {
  const names = (files: string[]) => entriesFromSavedFiles(files, 'i.json').map((e) => [e.path, e.displayName]);
  it.each([
    ['no time-stamped file: each .json is an entry, first of repeats kept', ['a/Air_1.json', 'a/Air_1.json', 'a/notes.txt', 'a/B.JSON'], [['a/Air_1.json', 'Air_1'], ['a/B.JSON', 'B']]],
    ['the last stamped file, named by the next plain file in its folder', ['r/2026-05-16_10-00-00.json', 'r/2026-05-16_10-05-00.json', 'x/Other.json', 'r/Hall_A.json'], [['r/2026-05-16_10-05-00.json', 'Hall_A']]],
    ['a plain file before the stamp does not name it', ['r/Early.json', 'r\\2026-05-16_10-00-00.JSON'], [['r\\2026-05-16_10-00-00.JSON', '2026-05-16_10-00-00']]],
    ['folders split at either separator', ['C:\\r\\2026-05-16_10-00-00.json', 'C:\\r/Named.json', 'C:\\r\\Named.json'], [['C:\\r\\2026-05-16_10-00-00.json', 'Named']]],
    ['a near-stamp is a plain name', ['2026-5-16_10-00-00.json'], [['2026-5-16_10-00-00.json', '2026-5-16_10-00-00']]],
    ['nothing ending in .json', ['a/run.wav'], []],
  ])('%s', (_what, files, expected) => expect(names(files)).toEqual(expected));

  it('each entry carries the report inspection file', () => {
    expect(entriesFromSavedFiles(['a.json'], 'i.json')).toEqual([{ path: 'a.json', displayName: 'a', inspectionFile: 'i.json' }]);
  });
});

describe('entries of a finished batch', () => {
  const mixed = report({
    success: false,
    savedFiles: ['ignored.json'],
    entries: [
      { index: 1, success: true, path: 'r/Air_1.json', displayName: 'Air_1', inspectionFile: 'r/i1.json' },
      { index: 2, success: false, path: null, displayName: 'Air_2', error: 'dropout on channel 3' },
      { index: 3, success: false, displayName: 'Air_3' },
      { index: 4, success: true, path: '', displayName: 'Air_4' },
    ],
  });
  it('a failed report still registers its successful entry, and names each failed one', () => {
    expect(entriesToRegister(mixed)).toEqual([{ path: 'r/Air_1.json', displayName: 'Air_1', inspectionFile: 'r/i1.json' }]);
    expect(failedEntryLines(mixed)).toEqual(['Air_2 failed: dropout on channel 3', 'Air_3 failed: Unknown error']);
  });

  it('a stopped batch names the interrupted entry as cancelled and other failures as failed', () => {
    const stopped = report({
      success: false,
      entries: [
        { index: 1, success: false, displayName: 'Air_1', error: 'dropout on channel 3' },
        { index: 2, success: false, displayName: 'Air_2', error: 'recording position 1: measurement cancelled' },
      ],
    });
    expect(failedEntryLines(stopped, true)).toEqual(['Air_1 failed: dropout on channel 3', 'Air_2 cancelled.']);
    expect(failedEntryLines(stopped)).toEqual(['Air_1 failed: dropout on channel 3', 'Air_2 failed: recording position 1: measurement cancelled']);
  });

  it('a report without an entries list falls back to its saved files', () => {
    const legacy = { ...report({ savedFiles: ['r/A.json'] }), entries: undefined } as unknown as RunReport;
    expect(entriesToRegister(legacy)).toEqual([{ path: 'r/A.json', displayName: 'A', inspectionFile: 'C:\\runs\\inspect.json' }]);
  });

  it('an empty entries list registers nothing, even with saved files', () => {
    expect(entriesToRegister(report({ savedFiles: ['r/A.json'] }))).toEqual([]);
  });
});

describe('words of a run', () => {
  it.each([
    ['external_cache', 'External Cache'],
    ['builtin_fallback', 'Builtin Fallback'],
    ['builtin', 'Builtin'],
  ])('calibration source %j reads %j', (kind, words) => expect(sourceKindWords(kind)).toBe(words));

  it.each([
    ['move-stage', 'Move Stage'],
    ['record__ _channel', 'Record Channel'],
    ['', 'Waiting'],
    [null, 'Waiting'],
  ])('phase %j reads %j', (phase, words) => expect(phaseWords(phase)).toBe(words));

  it.each([
    [0.02, 2],
    [0.555, 56],
    [1, 100],
  ])('progress %j shows %j%', (progress, percent) => {
    expect(progressPercent({ phase: 'x', message: '', progress })).toBe(percent);
  });

  it.each([
    [2, 4, 'Position 2/4'],
    [0, 4, null],
    [2, 0, null],
    [null, 4, null],
  ])('position %j of %j: %j', (i, n, text) => expect(counterText('Position', i, n)).toBe(text));

  it('a stop keeps the previous counters and progress, or starts from 0 and none', () => {
    const previous = { phase: 'record', message: 'Recording', progress: 0.4, positionIndex: 2, positionCount: 3, repeatIndex: 1, repeatCount: 1 };
    expect(cancellingProgress(previous, 'Stopping')).toEqual({ ...previous, phase: 'cancelling', message: 'Stopping' });
    expect(cancellingProgress(null, 'Stopping')).toEqual({
      phase: 'cancelling', message: 'Stopping', progress: 0, positionIndex: null, positionCount: null, repeatIndex: null, repeatCount: null,
    });
  });
});

describe('outcome of a batch', () => {
  it.each([
    ['a successful batch completed, a late stop changes nothing', true, true, 'cancelled', 'completed'],
    ['an unsuccessful batch that was stopped is cancelled', false, true, 'failed', 'cancelled'],
    ['the runner closing with the cancelled phase is cancelled', false, false, 'cancelled', 'cancelled'],
    ['an unsuccessful batch nobody stopped failed', false, false, 'failed', 'failed'],
    ['no progress at all and no stop failed', false, false, null, 'failed'],
  ])('%s', (_what, success, stopped, phase, outcome) => expect(batchOutcome(success, stopped, phase)).toBe(outcome));

  it('the closing event of a stopped batch keeps the progress it reached', () => {
    const reached = { phase: 'cancelling', message: 'Stopping', progress: 0.4, positionIndex: 2, positionCount: 3, repeatIndex: 1, repeatCount: 1 };
    const closing = { phase: 'cancelled', message: 'Measurement stopped', progress: 1, positionIndex: null, positionCount: null, repeatIndex: null, repeatCount: null };
    expect(nextProgress(reached, closing)).toEqual({ ...reached, phase: 'cancelled', message: 'Measurement stopped' });
    expect(nextProgress(null, closing)).toEqual(closing);
    const done = { ...closing, phase: 'complete', message: 'Measurement saved' };
    expect(nextProgress(reached, done)).toEqual(done);
  });

  it.each([
    ['complete', true],
    ['failed', true],
    ['cancelled', true],
    ['cancelling', false],
    ['capture', false],
  ])('phase %s closes a batch: %s', (phase, closing) => {
    expect(isClosing({ phase, message: '', progress: 1 })).toBe(closing);
  });

  it('after the batch ended a late step is ignored, its closing event is not', () => {
    const failed = { phase: 'failed', message: 'Measurement failed: x', progress: 1, positionIndex: null, positionCount: null, repeatIndex: null, repeatCount: null };
    const late = { ...failed, phase: 'setup', message: 'Preparing', progress: 0.05 };
    expect(nextProgress(failed, late, false)).toBe(failed);
    const closing = { ...failed, phase: 'cancelled', message: 'Measurement stopped' };
    expect(nextProgress(failed, closing, false)).toEqual({ ...failed, phase: 'cancelled', message: 'Measurement stopped' });
    expect(nextProgress(failed, late, true)).toEqual(late);
  });
});
