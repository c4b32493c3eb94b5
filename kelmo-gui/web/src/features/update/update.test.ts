import { describe, expect, it } from 'vitest';
import { memoryStorage, storageKeys } from '../../storage/storageKeys';
import {
  applyDownloadEvent,
  idleUpdate,
  promptButtons,
  promptTitle,
  readForcedRecord,
  readRelease,
  writeForcedRecord,
  type UpdateState,
} from './update';
import { texts } from './texts';

const release = (raw: Record<string, unknown>) => ({ rid: 1, version: '0.0.4', currentVersion: '0.0.3', body: 'updater notes', rawJson: raw });

describe('reading a release', () => {
  it.each([
    ['forced and signed', { forced: true, signature: 'c2ln', version: ' 0.0.4-b ' }, { status: 'forced', forced: true, signed: true, displayVersion: '0.0.4-b' }],
    ['forced as text is not forced', { forced: 'true' }, { status: 'available', forced: false, signed: false }],
    ['blank notes fall back to the updater notes', { notes: '  ' }, { notes: 'updater notes' }],
    ['notes are trimmed', { notes: ' New ' , minimumSupportedVersion: ' 0.0.2 '}, { notes: 'New', minimumSupportedVersion: '0.0.2' }],
    ['a blank signature is unsigned', { signature: ' ' }, { signed: false, displayVersion: '0.0.4' }],
  ])('%s', (_name, raw, expected) => {
    expect(readRelease(release(raw))).toMatchObject(expected);
  });
});

describe('the forced-update record', () => {
  const forced: UpdateState = { ...idleUpdate, status: 'forced', forced: true, signed: true, version: '0.0.4' };
  it('keeps the time it was first cached', () => {
    const storage = memoryStorage();
    writeForcedRecord(storage, forced, 1000);
    expect(writeForcedRecord(storage, { ...forced, version: '0.0.5' }, 2000)).toMatchObject({ version: '0.0.5', cachedAtMs: 1000 });
  });
  it.each([
    ['not JSON', '{oops'],
    ['not forced', '{"forced":false}'],
    ['null', 'null'],
  ])('a stored record that is %s reads as none', (_name, text) => {
    expect(readForcedRecord(memoryStorage({ [storageKeys.forcedUpdatePolicy]: text }))).toBeNull();
  });
});

describe('the prompt', () => {
  const state = (over: Partial<UpdateState>): UpdateState => ({ ...idleUpdate, ...over });
  it.each([
    [state({ status: 'available', version: '0.0.4', displayVersion: 'v4' }), 'Update v4 available'],
    [state({ status: 'forced', version: '0.0.4' }), 'Required update 0.0.4'],
    [state({ status: 'downloading', downloadProgress: 0.426 }), 'Installing update 43%'],
    [state({ status: 'downloading', downloadProgress: null }), 'Installing update Downloading'],
    [state({ status: 'idle' }), 'Desktop updates'],
  ])('title of %j', (s, title) => {
    expect(promptTitle(s, texts)).toBe(title);
  });
  it.each([
    ['forced and signed: install, no dismiss', state({ status: 'forced', signed: true }), { install: true, checkAgain: false, dismiss: false }],
    ['forced unsigned: only check again', state({ status: 'forced', signed: false }), { install: false, checkAgain: true, dismiss: false }],
    ['failed signed: install again', state({ status: 'failed', signed: true }), { install: true, checkAgain: true, dismiss: true }],
    ['downloading: nothing', state({ status: 'downloading', signed: true }), { install: false, checkAgain: false, dismiss: false }],
  ])('%s', (_name, s, buttons) => {
    expect(promptButtons(s)).toEqual(buttons);
  });
});

describe('download progress', () => {
  it('counts chunks against the content length and stops at 1', () => {
    let step = applyDownloadEvent({ total: 0, received: 0 }, null, { event: 'Started', data: { contentLength: 100 } });
    expect(step.progress).toBe(0);
    step = applyDownloadEvent(step.counter, step.progress, { event: 'Progress', data: { chunkLength: 60 } });
    expect(step.progress).toBe(0.6);
    step = applyDownloadEvent(step.counter, step.progress, { event: 'Progress', data: { chunkLength: 60 } });
    expect(step.progress).toBe(1);
  });
  it('without a content length the progress stays unknown', () => {
    let step = applyDownloadEvent({ total: 0, received: 0 }, 0, { event: 'Started', data: {} });
    step = applyDownloadEvent(step.counter, step.progress, { event: 'Progress', data: { chunkLength: 60 } });
    expect(step.progress).toBeNull();
  });
});
