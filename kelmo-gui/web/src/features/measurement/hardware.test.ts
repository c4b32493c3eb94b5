import { describe, expect, it } from 'vitest';
import type { CalibrationCacheStatus, HardwareSnapshot, MotionStatusState, ProfileSummary } from '../../native/records.generated';
import { calibrationLight, choosePlayback, effectiveOutput, olderThanShown, readiness, scanAgeText, setupStatus, summaryTone, summaryWords } from './hardware';

const snapshot = (over: Partial<HardwareSnapshot> = {}): HardwareSnapshot => ({
  profile: '3x3_10mic',
  inputDevices: [],
  outputDevices: [
    { name: 'Speakers', status: 'OK' },
    { name: 'Headphones', status: 'OK' },
    { name: 'HDMI', status: 'Unplugged' },
  ],
  bluetoothDevices: [],
  recommendedInput: 'Nuvo array',
  recommendedOutput: 'Speakers',
  expectedInputName: 'Nuvo',
  expectedBluetoothName: 'KELMO-BT',
  inputReady: true,
  outputReady: true,
  bluetoothReady: true,
  calibration: {
    profile: '3x3_10mic',
    serialSuffix: 'A1',
    assetName: 'cal_3x3_A1.json',
    sourceKind: 'external_cache',
    sourcePath: '/cal/cal_3x3_A1.json',
    ready: true,
    productionSafe: true,
    message: 'Calibration loaded from external cache.',
  },
  notes: [],
  ...over,
});

const motion = (over: Partial<MotionStatusState> = {}): MotionStatusState => ({
  deviceName: 'KELMO-3x3',
  portResolved: true,
  connected: true,
  connecting: false,
  updatedAtMs: 0,
  revision: 1,
  ...over,
});

const profile = { name: '3x3_10mic', kelmoDeviceName: 'KELMO-3x3' } as ProfileSummary;

describe('playback choice', () => {
  const none = { choice: '', userPicked: false };
  it.each([
    ['the recommendation when nothing is chosen', snapshot(), none, { choice: 'Speakers', userPicked: false }],
    ['a user pick while offered', snapshot(), { choice: 'Headphones', userPicked: true }, { choice: 'Headphones', userPicked: true }],
    ['a gone user pick falls back to the recommendation', snapshot({ outputDevices: [{ name: 'Speakers', status: 'OK' }] }), { choice: 'Headphones', userPicked: true }, { choice: 'Speakers', userPicked: false }],
    ['a non-OK device is not offered', snapshot({ recommendedOutput: '' }), { choice: 'HDMI', userPicked: true }, { choice: 'Speakers', userPicked: false }],
    ['"No active ..." is no recommendation: the current offered choice stays', snapshot({ recommendedOutput: 'No Active output' }), { choice: 'Headphones', userPicked: false }, { choice: 'Headphones', userPicked: false }],
    ['else the first offered', snapshot({ recommendedOutput: '' }), none, { choice: 'Speakers', userPicked: false }],
    ['nothing offered', snapshot({ recommendedOutput: '', outputDevices: [] }), { choice: 'Speakers', userPicked: true }, none],
  ])('%s', (_what, snap, current, expected) => expect(choosePlayback(snap, current)).toEqual(expected));

  it('after a gone pick, later snapshots follow the recommendation again', () => {
    const gone = choosePlayback(snapshot({ outputDevices: [{ name: 'Speakers', status: 'OK' }] }), { choice: 'Headphones', userPicked: true });
    expect(choosePlayback(snapshot({ recommendedOutput: 'Headphones' }), gone)).toEqual({ choice: 'Headphones', userPicked: false });
  });

  it('the effective output is the choice, else the recommendation as given', () => {
    expect(effectiveOutput(snapshot({ recommendedOutput: 'No active output' }), '')).toBe('No active output');
    expect(effectiveOutput(null, '')).toBe('');
  });
});

describe('readiness', () => {
  const lights = (r: ReturnType<typeof readiness>) => r.lights.map((l) => [l.label, l.tone, l.value, l.title]);
  it('everything present and the stage connected: fully ready', () => {
    const r = readiness({ snapshot: snapshot(), checking: false, motion: motion(), profile, output: 'Speakers' });
    expect(lights(r)).toEqual([
      ['Array', 'ok', 'OK', 'Nuvo array'],
      ['Output', 'ok', 'OK', 'Speakers'],
      ['Bluetooth', 'ok', 'Connected', 'Motion controller ready'],
      ['Cal', 'ok', 'OK', 'Calibration loaded from external cache. External Cache (/cal/cal_3x3_A1.json)'],
    ]);
    expect([r.ready, r.fullyReady, summaryTone(r, false), summaryWords(r, false), setupStatus(r, false, false)]).toEqual([
      true, true, 'ok', 'Ready', 'Ready',
    ]);
    expect(summaryWords(r, true)).toBe('Measuring');
  });

  it('paired but not connected: ready, motion warming', () => {
    const r = readiness({ snapshot: snapshot(), checking: false, motion: motion({ connected: false }), profile, output: 'Speakers' });
    expect([r.ready, r.fullyReady, summaryTone(r, false), summaryWords(r, false)]).toEqual([true, false, 'warn', 'Ready, motion warming']);
    expect(r.lights[2]).toMatchObject({ tone: 'warn', value: 'Paired', title: 'KELMO-3x3' });
  });

  it('a status about another stage does not apply; its error is not shown', () => {
    const r = readiness({ snapshot: snapshot({ bluetoothReady: false }), checking: false, motion: motion({ deviceName: 'OTHER', lastError: 'port busy' }), profile, output: 'Speakers' });
    expect(r.lights[2]).toMatchObject({ tone: 'bad', value: 'Missing', title: 'KELMO-3x3' });
    expect(summaryWords(r, false)).toBe('Check');
  });

  it('the applying status error is the title; connecting warns and names the card', () => {
    const r = readiness({ snapshot: snapshot(), checking: false, motion: motion({ connected: false, connecting: true, lastError: 'timeout' }), profile, output: 'Speakers' });
    expect(r.lights[2]).toMatchObject({ tone: 'warn', value: 'Connecting', title: 'timeout' });
    expect(setupStatus(r, false, true)).toBe('Warming motion');
  });

  it('no input: nothing connects, every plain light warns while checking, and an empty title names the light', () => {
    const r = readiness({ snapshot: snapshot({ inputReady: false, recommendedInput: '' }), checking: true, motion: motion(), profile, output: 'Speakers' });
    expect(r.lights[0]).toEqual({ label: 'Array', tone: 'warn', value: 'Missing', title: 'Array: Missing' });
    expect([r.connected, summaryTone(r, true), setupStatus(r, false, true)]).toEqual([false, 'warn', 'Checking']);
  });

  it.each([
    ['not a device name', 'No active output'],
    ['not offered', 'HDMI'],
    ['empty', ''],
  ])('output %s is missing', (_what, output) => {
    const r = readiness({ snapshot: snapshot(), checking: false, motion: motion(), profile, output });
    expect(r.lights[1]).toMatchObject({ tone: 'bad', value: 'Missing' });
    expect(setupStatus(r, false, false)).toBe('Needs check');
  });

  it('the expected stage falls back to the snapshot name without a profile', () => {
    const r = readiness({ snapshot: snapshot(), checking: false, motion: motion({ deviceName: 'KELMO-BT' }), profile: null, output: 'Speakers' });
    expect([r.expectedMotionName, r.connected]).toEqual(['KELMO-BT', true]);
  });
});

describe('calibration light', () => {
  const builtin = 'Built-in fallback calibration is available; sync verified calibration before production measurement.';
  const status = (over: Partial<CalibrationCacheStatus>): CalibrationCacheStatus => ({
    ...snapshot().calibration,
    sourceKind: 'builtin_fallback',
    sourcePath: null,
    productionSafe: false,
    message: builtin,
    ...over,
  });
  it.each([
    ['a verified cache copy is green and named by its path', status({ sourceKind: 'external_cache', sourcePath: '/cal/a.json', productionSafe: true, message: 'Calibration loaded from external cache.' }), false, ['ok', 'OK', 'Calibration loaded from external cache. External Cache (/cal/a.json)']],
    ['the built-in stand-in is amber with its own message', status({}), false, ['warn', 'Unverified', `${builtin} Builtin Fallback (cal_3x3_A1.json)`]],
    ['a folder without the file falls back, named by the built-in asset', status({ sourcePath: '/cal/missing/cal_3x3_A1.json' }), false, ['warn', 'Unverified', `${builtin} Builtin Fallback (cal_3x3_A1.json)`]],
    ['the built-in stand-in stays amber while checking', status({}), true, ['warn', 'Unverified', `${builtin} Builtin Fallback (cal_3x3_A1.json)`]],
    ['none ready is red with the reason', status({ ready: false, sourceKind: 'parse_failed', message: 'Calibration cache could not be parsed: x' }), false, ['bad', 'Missing', 'Calibration cache could not be parsed: x']],
    ['none ready warns while the monitor checks', status({ ready: false, message: '' }), true, ['warn', 'Missing', 'Cal: Missing']],
    ['no snapshot yet is red', null, false, ['bad', 'Missing', 'Cal: Missing']],
  ])('%s', (_what, given, checking, expected) => {
    const l = calibrationLight(given, checking);
    expect([l.tone, l.value, l.title]).toEqual(expected);
  });

  it('a built-in calibration leaves the batch ready: the light warns, it does not block', () => {
    const r = readiness({ snapshot: snapshot({ calibration: status({}) }), checking: false, motion: motion(), profile, output: 'Speakers' });
    expect([r.ready, r.fullyReady, r.lights[3].tone]).toEqual([true, true, 'warn']);
  });
});

describe('scan age', () => {
  it.each([
    [null, true, 0, 'Checking hardware...'],
    [null, false, 0, 'Waiting for scan'],
    [10_000, false, 14_400, 'Updated just now'],
    [10_000, false, 14_500, 'Updated 5s ago'],
    [10_000, true, 69_400, 'Checking hardware 59s ago'],
    [10_000, false, 70_000, 'Updated 1m ago'],
    [10_000, false, 10_000 + 185_000, 'Updated 3m ago'],
    [10_000, false, 2_000, 'Updated just now'],
  ])('scanned at %j, checking %j, now %j: %j', (at, checking, now, text) => expect(scanAgeText(at, checking, now)).toBe(text));
});

describe('hardware picture order', () => {
  it.each([
    ['an answer read before the stage was found does not undo the event that found it', 4, 3, true],
    ['a newer picture replaces the shown one', 3, 4, false],
    ['the same revision is taken as it arrives (a change of checking only)', 4, 4, false],
    ['the first picture is taken', null, 0, false],
  ] as const)('%s', (_what, shown, next, older) => expect(olderThanShown(shown, next)).toBe(older));
});
