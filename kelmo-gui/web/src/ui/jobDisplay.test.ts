import { describe, expect, it } from 'vitest';
import {
  batchProgress,
  cancelButtonText,
  focusOf,
  jobProgress,
  jobTitle,
  nodeLabel,
  positionText,
  type DisplayedJob,
} from './jobDisplay';

const job = (over: Partial<DisplayedJob>): DisplayedJob => ({ id: 1, status: 'RUNNING', runMode: 'STANDARD', ...over });

describe('progress of a job', () => {
  it.each([
    ['no job', null, 0, '0%'],
    ['null progress counts 0', job({ progress: null }), 0, '0%'],
    ['absent progress counts 0', job({ status: 'PENDING' }), 0, '0%'],
    ['a stopping job clamps to 99', job({ progress: 100, cancelRequestedAt: '2026-05-16T10:00:00Z' }), 99, 'Stopping'],
    ['a stopping job below 0 shows 0', job({ progress: -5, cancelRequestedAt: 'x' }), 0, 'Stopping'],
    ['an epoch counter in any letter case lifts the value, one decimal while active', job({ progress: 10, statusInfo: 'training EPOCH 50 / 100' }), 50, '50.0%'],
    ['an epoch counter with total 0 is ignored', job({ progress: 10, statusInfo: 'Epoch 5/0' }), 10, '10%'],
    ['a settled job with epochs shows a whole percent', job({ status: 'SUCCEEDED', progress: 42.4, statusInfo: 'Epoch 1/3' }), 42.4, '42%'],
    ['progress above 100 clamps', job({ progress: 130 }), 100, '100%'],
  ])('%s', (_what, input, value, text) => {
    const progress = jobProgress(input);
    expect(progress.value).toBeCloseTo(value);
    expect(progress.text).toBe(text);
  });

  it('reads the epochs of a counter', () => {
    expect(jobProgress(job({ statusInfo: 'Epoch 3/12' }))).toMatchObject({ epoch: 3, totalEpochs: 12, text: '25.0%' });
  });

  it('averages a batch with settled jobs at 100, none for an empty batch', () => {
    expect(batchProgress([job({ status: 'SUCCEEDED' }), job({ progress: 50 }), job({ status: 'PENDING' }), job({ status: 'FAILED' })])).toEqual({
      value: 62.5, text: '63%', settled: 2, total: 4,
    });
    expect(batchProgress([])).toBeNull();
  });
});

describe('texts of the displays', () => {
  it.each([
    [null, 'Waiting', 'Waiting'],
    [0, 'Starting soon', 'Soon'],
    [-1, 'Starting soon', 'Soon'],
    [1, '1 job ahead', '1 ahead'],
    [4, '4 jobs ahead', '4 ahead'],
  ])('position %s', (ahead, queue, bubble) => {
    expect([positionText(ahead, 'queue'), positionText(ahead, 'bubble')]).toEqual([queue, bubble]);
  });

  it.each([
    ['mlserver-gpu_01', 'ML gpu 01', 'ML gpu 01'],
    ['MLSERVER', 'ML', 'ML'],
    ['mlserver -- ', 'ML', 'ML'],
    ['a-twenty-char-node-x', 'a-twenty-char-n…', 'a-twenty-char-n...'],
    ['eighteen-chars-abc', 'eighteen-chars-abc', 'eighteen-chars-abc'],
    [null, 'Node pending', 'Node pending'],
  ])('node %s', (name, queue, bubble) => {
    expect([nodeLabel(name, '…'), nodeLabel(name, '...')]).toEqual([queue, bubble]);
  });

  it('titles a job by its measurement, then (in the bubble) its profile, then its name', () => {
    const measurements = [{ id: 5, title: 'Hall A' }];
    const experiment = job({ runMode: 'EXPERIMENT', experimentProfileName: 'Wide', jobName: 'run-1', measurementId: 9 });
    expect(jobTitle(job({ measurementId: 5, jobName: 'x' }), measurements, false)).toBe('Hall A');
    expect(jobTitle(experiment, measurements, true)).toBe('Wide');
    expect(jobTitle(experiment, measurements, false)).toBe('run-1');
    expect(jobTitle(job({}), measurements, true)).toBe('Analysis job');
  });

  it('labels cancel buttons by state', () => {
    expect(cancelButtonText(job({ status: 'PENDING' }))).toEqual({ text: '×', label: 'Cancel queued analysis', hint: 'Cancel analysis' });
    expect(cancelButtonText(job({ cancelRequestedAt: 't' }))).toEqual({ text: '×', label: 'Stop running analysis', hint: 'Stop requested' });
  });
});

describe('focus', () => {
  const pending = job({ id: 1, status: 'PENDING' });
  const running = job({ id: 2, status: 'RUNNING' });
  const fallback = () => null;
  it.each([
    ['the first running job over a waiting previous focus', [pending, running], 1, 2],
    ['a running previous focus stays', [job({ id: 3 }), running], 2, 2],
    ['the previous focus when none runs', [pending, job({ id: 4, status: 'PENDING' })], 4, 4],
    ['a previous focus no longer listed counts not', [pending], 9, null],
  ])('%s', (_what, list, previous, expected) => {
    expect(focusOf(list, previous, fallback)?.id ?? null).toBe(expected);
  });
});
