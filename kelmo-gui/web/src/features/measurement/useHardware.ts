import { useCallback, useEffect, useRef, useState } from 'react';
import { isDesktopShell } from '../../native/bridge';
import { measurementCommands } from '../../native/measurement';
import type {
  HardwareSnapshot,
  HardwareSnapshotState,
  HardwareStatusState,
  MotionStatusState,
  ProfileSummary,
} from '../../native/records.generated';
import { useNativeEvent } from '../../native/useNativeEvent';
import { choosePlayback, effectiveOutput, olderThanShown, readiness, type PlaybackChoice } from './hardware';
import { newerMotionStatus, shouldAutoResetMotion, shouldAutoWarmMotion, type WarmAttempt } from './motion';
import { failureText, texts } from './texts';

interface HardwareView {
  snapshot: HardwareSnapshot | null;
  checking: boolean;
  updatedAtMs: number | null;
  revision: number | null;
  playback: PlaybackChoice;
}

export interface HardwareInput {
  profiles: readonly ProfileSummary[];
  selected: string;
  summary: ProfileSummary | null;
  serialSuffix: string;
  calibrationCacheDir: string;
  running: boolean;
  log: (text: string) => void;
}

// The hardware monitor's snapshot and the motion status as the tab sees them, the playback choice, and what
// the tab does about them by itself: the hardware context, the automatic warm-up and reset of the stage.
export function useHardware({ profiles, selected, summary, serialSuffix, calibrationCacheDir, running, log }: HardwareInput) {
  const [hw, setHw] = useState<HardwareView>({
    snapshot: null,
    checking: false,
    updatedAtMs: null,
    revision: null,
    playback: { choice: '', userPicked: false },
  });
  const [motion, setMotionState] = useState<MotionStatusState | null>(null);
  const setMotion = useCallback(
    (status: MotionStatusState) => setMotionState((current) => newerMotionStatus(current, status)),
    [],
  );
  const [nowMs, setNowMs] = useState(() => Date.now());
  // Written before the call goes out, so a second change while the first warm-up is pending issues none.
  const lastAttempt = useRef<WarmAttempt | null>(null);
  const lastResetRevision = useRef<number | null>(null);
  const desktop = isDesktopShell();

  const apply = useCallback((state: HardwareSnapshotState) => {
    setHw((current) =>
      olderThanShown(current.revision, state.revision)
        ? current
        : {
            snapshot: state.snapshot,
            checking: state.checking,
            updatedAtMs: state.updatedAtMs ?? null,
            revision: state.revision,
            playback: choosePlayback(state.snapshot, current.playback),
          },
    );
  }, []);

  // Each state is read once its event's listener is live, and again after the event stream reopens: a scan
  // or warm-up that ends before then sends its only event to nobody. The snapshot carries `checking` too.
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const readSnapshot = useCallback(() => {
    measurementCommands.hardwareSnapshot().then(
      (state) => live.current && apply(state),
      (error) => live.current && log(texts.snapshotReadFailed(failureText(error))),
    );
  }, [apply, log]);
  const readMotion = useCallback(() => {
    measurementCommands.motionStatus().then(
      (status) => live.current && setMotion(status),
      (error) => live.current && log(texts.motionReadFailed(failureText(error))),
    );
  }, [log, setMotion]);

  useNativeEvent<HardwareSnapshotState>('hardware-snapshot', desktop, 'hardware snapshot listener failed', apply, readSnapshot);
  useNativeEvent<HardwareStatusState>('hardware-status', desktop, 'hardware status listener failed', (status) =>
    setHw((current) => ({
      ...current,
      checking: status.checking,
      updatedAtMs: status.updatedAtMs ?? current.updatedAtMs,
    })),
  );
  useNativeEvent<MotionStatusState>('motion-status', desktop, 'motion status listener failed', setMotion, readMotion);

  useEffect(() => {
    const timer = window.setInterval(() => setNowMs(Date.now()), 5000);
    return () => window.clearInterval(timer);
  }, []);

  useEffect(() => {
    if (profiles.length === 0 || serialSuffix === '' || running) return;
    measurementCommands.setHardwareContext(selected, serialSuffix, calibrationCacheDir).then(apply, (error) =>
      log(texts.contextFailed(failureText(error))),
    );
  }, [profiles.length, running, selected, serialSuffix, calibrationCacheDir, apply, log]);

  const output = effectiveOutput(hw.snapshot, hw.playback.choice);
  const ready = readiness({ snapshot: hw.snapshot, checking: hw.checking, motion, profile: summary, output });
  const bluetoothReady = hw.snapshot?.bluetoothReady ?? false;

  // One warm-up at a time, the refresh's immediate one included: the manager would only answer the
  // pending attempt's status again. An attempt skipped for that is not recorded, and the tab looks again
  // once the call in flight has ended (the profile may have switched meanwhile).
  const warming = useRef(false);
  const [warmsEnded, setWarmsEnded] = useState(0);
  const warm = useCallback(
    (expected: string) => {
      if (warming.current) return;
      warming.current = true;
      lastAttempt.current = { deviceName: expected, attemptedAtMs: Date.now() };
      measurementCommands
        .warmMotionController(selected)
        .then(
          (status) => {
            setMotion(status);
            // The manager also runs one warm-up at a time for both stages: asked while the other stage's is
            // pending, it starts nothing and answers with that one's status. Such an attempt does not count.
            if (status.deviceName !== expected) lastAttempt.current = null;
          },
          (error) => log(texts.warmFailed(failureText(error))),
        )
        .finally(() => {
          warming.current = false;
          setWarmsEnded((n) => n + 1);
        });
    },
    [selected, log, setMotion],
  );

  // The other stage's warm-up in progress holds this one back (the manager would start nothing for it); its
  // end is a change of the status, which brings the tab back here.
  const otherStageWarming = (motion?.connecting ?? false) && motion?.deviceName !== ready.expectedMotionName;
  useEffect(() => {
    const holds = shouldAutoWarmMotion({
      inputReady: ready.inputReady,
      bluetoothReady,
      expectedMotionName: ready.expectedMotionName,
      hardwareRefreshing: hw.checking,
      motionConnected: ready.connected,
      motionConnecting: ready.connecting || otherStageWarming,
      nowMs: Date.now(),
      lastAttempt: lastAttempt.current,
    });
    if (holds) warm(ready.expectedMotionName);
    // Evaluated on changes of these inputs and as each warm-up call ends, never on a timer: the cooldown is
    // checked at the next change.
  }, [bluetoothReady, ready.expectedMotionName, ready.inputReady, ready.connected, ready.connecting, otherStageWarming, warmsEnded, motion?.deviceName, selected, hw.checking, warm]);

  // Only a status about the stage this profile drives can call for a reset. A connection to the other stage
  // is the warm-up's to replace: a reset sent beside that warm-up (both follow the same change) would cancel
  // it, and with nothing connecting the light would stay "Paired" until the hardware changed again.
  const motionConnected = (motion?.connected ?? false) && motion?.deviceName === ready.expectedMotionName;
  useEffect(() => {
    if (!summary || hw.revision === null || running || !motionConnected) return;
    const holds = shouldAutoResetMotion({
      motionConnected,
      runningMeasurement: running,
      inputReady: ready.inputReady,
      bluetoothReady,
      expectedMotionName: ready.expectedMotionName,
      motionDeviceName: motion?.deviceName,
    });
    // At most once per snapshot revision: a stage that stays connected while the array is missing is not
    // reset again on every event.
    if (!holds || lastResetRevision.current === hw.revision) return;
    lastResetRevision.current = hw.revision;
    measurementCommands.resetMotionController(selected).then(
      (status) => {
        setMotion(status);
        log(texts.resetDone);
      },
      (error) => log(texts.resetFailed(failureText(error))),
    );
  }, [summary, hw.revision, running, motionConnected, ready.inputReady, bluetoothReady, ready.expectedMotionName, motion?.deviceName, selected, log, setMotion]);

  const refresh = useCallback(async () => {
    setHw((current) => ({ ...current, checking: true }));
    try {
      const state = await measurementCommands.requestHardwareRefresh();
      apply(state);
      log(texts.refreshScheduled);
      const expected = ready.expectedMotionName;
      const expectedConnected = motion?.deviceName === expected && motion.connected;
      if (expected !== '' && state.snapshot.inputReady && state.snapshot.bluetoothReady && !expectedConnected)
        warm(expected);
    } catch (error) {
      setHw((current) => ({ ...current, checking: false }));
      log(texts.refreshFailed(failureText(error)));
    }
  }, [apply, log, ready.expectedMotionName, motion, warm]);

  const pickOutput = useCallback((name: string) => {
    setHw((current) => ({ ...current, playback: { choice: name, userPicked: true } }));
  }, []);

  return { ...hw, motion, nowMs, output, ready, refresh, pickOutput };
}
