import { useCallback, useEffect, useState } from 'react';
import { isDesktopShell } from '../../native/bridge';
import { localStoreCommands } from '../../native/localStore';
import { useNativeEvent } from '../../native/useNativeEvent';
import { Button } from '../../ui/Button';
import { Card } from '../../ui/Card';
import { Notice } from '../../ui/Notice';
import { texts } from './texts';

// What the local store has to say about the pool (a damaged pool file kept aside, records left out), shown
// until the operator dismisses it.
export function PoolNotices() {
  const [notices, setNotices] = useState<string[]>([]);
  const load = useCallback(async () => {
    try {
      setNotices((await localStoreCommands.desktopSyncStatus()).notices);
    } catch (error) {
      console.warn('local pool notices unavailable', error);
    }
  }, []);
  useEffect(() => {
    if (isDesktopShell()) void load();
  }, [load]);
  // Read again once the listener is live and after the stream reopens: a change made before then is not sent again.
  const reload = () => void load();
  useNativeEvent<unknown>('local-measurements-changed', isDesktopShell(), 'local pool notice listener failed', reload, reload);
  const dismiss = useCallback(async () => {
    try {
      setNotices((await localStoreCommands.dismissNotices()).notices);
    } catch (error) {
      console.warn('local pool notices not dismissed', error);
    }
  }, []);

  if (notices.length === 0) return null;
  return (
    <Card
      className="pool-notices"
      title={texts.poolNoticesTitle}
      aria-label={texts.poolNoticesTitle}
      testId="pool-notices"
      actions={<Button onClick={() => void dismiss()}>{texts.dismissPoolNotices}</Button>}
    >
      {notices.map((notice) => (
        <Notice danger role="alert" key={notice}>
          {notice}
        </Notice>
      ))}
    </Card>
  );
}
