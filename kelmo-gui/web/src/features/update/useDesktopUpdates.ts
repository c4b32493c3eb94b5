import { useCallback, useEffect, useRef, useState } from 'react';
import type { Capabilities } from '../../cloud/auth';
import { errorText } from '../../cloud/errors';
import { clientVersion } from '../../cloud/version';
import { isDesktopShell } from '../../native/bridge';
import { localStore } from '../../storage/storageKeys';
import {
  applyDownloadEvent,
  checkForUpdate,
  downloadAndInstall,
  forcedFromRecord,
  idleUpdate,
  measurementBlock,
  readForcedRecord,
  readRelease,
  removeForcedRecord,
  writeForcedRecord,
  type ForcedUpdateRecord,
  type ReleaseHandle,
  type UpdateState,
} from './update';
import { texts } from './texts';

export function updatesEnabled(capabilities: Capabilities | null | undefined): boolean {
  return capabilities?.features?.desktopOtaUpdates === true;
}

export interface DesktopUpdates {
  state: UpdateState;
  visible: boolean;
  blockText: string | null;
  check: (manual: boolean) => Promise<void>;
  install: () => Promise<void>;
  dismiss: () => void;
  reset: () => void;
}

export function useDesktopUpdates(token: string | null, capabilities: Capabilities | null | undefined): DesktopUpdates {
  const [state, setState] = useState<UpdateState>(idleUpdate);
  const [visible, setVisible] = useState(false);
  const [cached, setCached] = useState<ForcedUpdateRecord | null>(() => readForcedRecord(localStore()));
  const pending = useRef<ReleaseHandle | null>(null);
  const lastSilentKey = useRef<string | null>(null);
  const stateRef = useRef(state);
  stateRef.current = state;
  const cachedRef = useRef(cached);
  cachedRef.current = cached;
  const enabled = updatesEnabled(capabilities);

  // Whether the prompt on show was raised by the cached forced record alone (at start, or after a failed
  // check), and not by an answer of the feed.
  const raisedByRecord = useRef(false);
  const show = (next: UpdateState, byRecord = false) => {
    raisedByRecord.current = byRecord;
    setState(next);
    setVisible(true);
  };
  const forget = () => {
    pending.current = null;
    removeForcedRecord(localStore());
    setCached(null);
    // Without the record such a prompt has nothing left to say.
    if (raisedByRecord.current) {
      raisedByRecord.current = false;
      setState(idleUpdate);
      setVisible(false);
    }
  };

  const check = useCallback(
    async (manual: boolean) => {
      if (!isDesktopShell()) {
        if (manual) show({ ...idleUpdate, status: 'failed', error: texts.desktopOnly });
        return;
      }
      if (!token) {
        if (manual) show({ ...idleUpdate, status: 'failed', error: texts.signInFirst });
        return;
      }
      if (!enabled) {
        // The service offers no updates to this account: a forced release cached earlier can never be
        // installed from here, so it no longer blocks measuring.
        forget();
        if (manual) show({ ...idleUpdate, status: 'none', error: texts.notEnabled });
        return;
      }
      if (manual) show({ ...idleUpdate, status: 'checking' });
      try {
        const release = await checkForUpdate(token);
        if (!release) {
          forget();
          if (manual) show({ ...idleUpdate, status: 'none' });
          return;
        }
        pending.current = release;
        const next = readRelease(release);
        show(next);
        if (next.forced && next.signed) {
          setCached(writeForcedRecord(localStore(), next, Date.now()));
        } else if (!next.forced) {
          removeForcedRecord(localStore());
          setCached(null);
        }
        // A forced release without a signature cannot be installed: an earlier forced record stays.
      } catch (error) {
        console.warn('desktop update check failed', errorText(error));
        const record = cachedRef.current;
        if (record) show(forcedFromRecord(record, `${texts.requiredCheckFailed}${errorText(error)}`), true);
        else if (manual) show({ ...idleUpdate, status: 'failed', error: errorText(error) });
      }
    },
    [token, enabled],
  );

  // One silent check per sign-in (token and client version).
  useEffect(() => {
    if (!token || !enabled) return;
    const key = `${token}:${clientVersion}`;
    if (lastSilentKey.current === key) return;
    lastSilentKey.current = key;
    void check(false);
  }, [token, enabled, check]);

  // A forced update cached by an earlier run shows at once.
  useEffect(() => {
    if (cached && stateRef.current.status === 'idle') {
      show(forcedFromRecord(cached, texts.cachedEarlier), true);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once at start: the record an earlier run cached; one this run caches was shown by the check that cached it
  }, []);

  const install = useCallback(async () => {
    const release = pending.current;
    if (!release || !token) {
      show({ ...stateRef.current, status: 'failed', error: texts.nothingReady });
      return;
    }
    const before = stateRef.current;
    show({ ...before, status: 'downloading', downloadProgress: 0, error: undefined });
    let counter = { total: 0, received: 0 };
    let progress: number | null = 0;
    try {
      await downloadAndInstall(token, release, (event) => {
        const next = applyDownloadEvent(counter, progress, event);
        counter = next.counter;
        progress = next.progress;
        setState((s) => ({ ...s, downloadProgress: progress }));
      });
      removeForcedRecord(localStore());
      setCached(null);
      show({ ...stateRef.current, status: 'installed', downloadProgress: 1 });
    } catch (error) {
      show({ ...before, status: 'failed', error: errorText(error) });
    }
  }, [token]);

  const reset = useCallback(() => {
    setState(idleUpdate);
    setVisible(false);
    lastSilentKey.current = null;
  }, []);

  return {
    state,
    visible,
    blockText: measurementBlock(state, cached, texts.measurementBlocked),
    check,
    install,
    dismiss: () => setVisible(false),
    reset,
  };
}
