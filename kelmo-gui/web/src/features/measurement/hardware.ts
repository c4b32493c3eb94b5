// What the tab makes of the hardware monitor's snapshot and the motion status: the playback choice, the
// readiness lights and their summary, and the age of the last scan.

import type {
  CalibrationCacheStatus,
  HardwareSnapshot,
  MotionStatusState,
  ProfileSummary,
} from '../../native/records.generated';
import { sourceKindWords } from './batch';

// The monitor answers "No active output ..." in place of a name when it found none.
export function isDeviceName(name: string | null | undefined): name is string {
  return typeof name === 'string' && name !== '' && !name.toLowerCase().startsWith('no active');
}

export function offeredOutputs(snapshot: HardwareSnapshot | null): string[] {
  return (snapshot?.outputDevices ?? []).filter((d) => d.status === 'OK').map((d) => d.name);
}

export interface PlaybackChoice {
  choice: string;
  userPicked: boolean;
}

// The user's own pick wins while it is offered; once it is gone the choice follows the recommendation again.
export function choosePlayback(snapshot: HardwareSnapshot | null, current: PlaybackChoice): PlaybackChoice {
  const offered = offeredOutputs(snapshot);
  if (current.userPicked && offered.includes(current.choice)) return current;
  const recommended = isDeviceName(snapshot?.recommendedOutput) ? snapshot!.recommendedOutput : '';
  if (recommended !== '') return { choice: recommended, userPicked: false };
  if (offered.includes(current.choice)) return { choice: current.choice, userPicked: false };
  return { choice: offered[0] ?? '', userPicked: false };
}

export function effectiveOutput(snapshot: HardwareSnapshot | null, choice: string): string {
  return choice || snapshot?.recommendedOutput || '';
}

export type Tone = 'ok' | 'warn' | 'bad';

export interface ReadinessLight {
  label: string;
  tone: Tone;
  value: string;
  title: string;
}

export interface Readiness {
  lights: ReadinessLight[];
  expectedMotionName: string;
  inputReady: boolean;
  connected: boolean;
  connecting: boolean;
  ready: boolean;
  fullyReady: boolean;
}

export interface ReadinessInput {
  snapshot: HardwareSnapshot | null;
  checking: boolean;
  motion: MotionStatusState | null;
  profile: ProfileSummary | null;
  output: string;
}

// The monitor's answers and its events travel apart (an answer over its own request, events over the event
// stream), so an answer read before a change can arrive after the change's event. Its revision grows with
// every change of the picture: an older one never replaces what is shown (a stale "no stage" would drop the
// stage just connected, and nothing would bring the picture back until the hardware changes again).
export const olderThanShown = (shown: number | null, next: number) => shown !== null && next < shown;

export function expectedMotionName(profile: ProfileSummary | null, snapshot: HardwareSnapshot | null): string {
  return profile?.kelmoDeviceName || snapshot?.expectedBluetoothName || '';
}

const light = (label: string, tone: Tone, value: string, title: string): ReadinessLight => ({
  label,
  tone,
  value,
  title: title === '' ? `${label}: ${value}` : title,
});

export function readiness({ snapshot, checking, motion, profile, output }: ReadinessInput): Readiness {
  const inputReady = snapshot?.inputReady ?? false;
  const calibrationReady = snapshot?.calibration.ready ?? false;
  const paired = inputReady && (snapshot?.bluetoothReady ?? false);
  const outputReady = (snapshot?.outputReady ?? false) && isDeviceName(output) && offeredOutputs(snapshot).includes(output);
  const expected = expectedMotionName(profile, snapshot);
  // A status about another stage says nothing about the one this profile drives.
  const applying = expected !== '' && motion?.deviceName === expected ? motion : null;
  const connected = inputReady && (applying?.connected ?? false);
  const connecting = inputReady && (applying?.connecting ?? false);
  const ready = inputReady && outputReady && (connected || paired) && calibrationReady;
  const fullyReady = inputReady && outputReady && connected && calibrationReady;
  const plain = (ok: boolean): Tone => (ok ? 'ok' : checking ? 'warn' : 'bad');
  const okText = (ok: boolean) => (ok ? 'OK' : 'Missing');
  const bluetoothTitle = connected ? 'Motion controller ready' : applying?.lastError || expected;
  return {
    lights: [
      light('Array', plain(inputReady), okText(inputReady), snapshot?.recommendedInput ?? ''),
      light('Output', plain(outputReady), okText(outputReady), output),
      light(
        'Bluetooth',
        connected ? 'ok' : connecting || paired ? 'warn' : 'bad',
        connected ? 'Connected' : connecting ? 'Connecting' : paired ? 'Paired' : 'Missing',
        bluetoothTitle,
      ),
      calibrationLight(snapshot?.calibration ?? null, checking),
    ],
    expectedMotionName: expected,
    inputReady,
    connected,
    connecting,
    ready,
    fullyReady,
  };
}

// Where the calibration comes from: its kind in words and the file, the cache folder's copy by its path.
// A fallback names the built-in asset, not the path that was looked at in vain.
export function calibrationOrigin(status: CalibrationCacheStatus | null | undefined): string {
  if (!status || !status.ready) return '';
  const file = (status.sourceKind === 'external_cache' && status.sourcePath) || status.assetName;
  const kind = sourceKindWords(status.sourceKind);
  return file ? `${kind} (${file})` : kind;
}

// Green only for a calibration that is safe for production measurement: the built-in one is a stand-in
// until a verified calibration is synced, so it reads amber even though a batch can run with it.
export function calibrationLight(status: CalibrationCacheStatus | null, checking: boolean): ReadinessLight {
  const origin = calibrationOrigin(status);
  const title = [status?.message ?? '', origin].filter((t) => t !== '').join(' ');
  if (status?.ready && status.productionSafe) return light('Cal', 'ok', 'OK', title);
  if (status?.ready) return light('Cal', 'warn', 'Unverified', title);
  return light('Cal', checking ? 'warn' : 'bad', 'Missing', title);
}

export function summaryTone(r: Readiness, checking: boolean): Tone {
  if (r.fullyReady) return 'ok';
  return r.ready || checking || r.connecting ? 'warn' : 'bad';
}

export function summaryWords(r: Readiness, running: boolean): string {
  if (running) return 'Measuring';
  return r.fullyReady ? 'Ready' : r.ready ? 'Ready, motion warming' : 'Check';
}

export function setupStatus(r: Readiness, running: boolean, checking: boolean): string {
  if (running) return 'Measuring';
  if (r.connecting) return 'Warming motion';
  if (checking) return 'Checking';
  return r.ready ? 'Ready' : 'Needs check';
}

export function scanAgeText(updatedAtMs: number | null, checking: boolean, nowMs: number): string {
  if (updatedAtMs === null) return checking ? 'Checking hardware...' : 'Waiting for scan';
  const s = Math.max(0, Math.round((nowMs - updatedAtMs) / 1000));
  const age = s < 5 ? ' just now' : s < 60 ? ` ${s}s ago` : ` ${Math.floor(s / 60)}m ago`;
  return (checking ? 'Checking hardware' : 'Updated') + age;
}
