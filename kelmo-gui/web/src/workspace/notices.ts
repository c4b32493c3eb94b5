import { useCallback, useMemo, useState } from 'react';

// The notice slots that actions fill with their success or error texts.
export type NoticeSlot = 'workspace' | 'admin' | 'userDeletion' | 'calibration' | 'experimentProfile';

export interface Notices {
  text: Record<NoticeSlot, string>;
  set: (slot: NoticeSlot, text: string) => void;
  // Replaces the slot's text only while it still reads `shown` (a later notice is never overwritten).
  replace: (slot: NoticeSlot, shown: string, text: string) => void;
}

const empty: Record<NoticeSlot, string> = { workspace: '', admin: '', userDeletion: '', calibration: '', experimentProfile: '' };

export function useNotices(): Notices {
  const [text, setText] = useState(empty);
  const set = useCallback((slot: NoticeSlot, value: string) => setText((old) => ({ ...old, [slot]: value })), []);
  const replace = useCallback(
    (slot: NoticeSlot, shown: string, value: string) => setText((old) => (old[slot] === shown ? { ...old, [slot]: value } : old)),
    [],
  );
  return useMemo(() => ({ text, set, replace }), [text, set, replace]);
}
