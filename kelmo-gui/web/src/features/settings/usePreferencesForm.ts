import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../cloud/errors';
import { refill, touching, type Touched } from '../../ui/keptEdits';
import { useAsyncAction } from '../../ui/useAsyncAction';
import { builtinPreferences, readPreferences, sameContent, type AnalysisPreferences } from './preferences';
import { texts } from './texts';

const savedShownMs = 2_500;

export interface SaveStatus {
  text: string;
  failed: boolean;
}

// The editable copy of the preferences. A new answer replaces it only when its content differs from the last
// one taken, and never in the fields the user changed since the last save: an edit made before the first
// answer arrived, or before a refetch, is kept. A failed save shows its error text where the confirmation
// stands, until the next save or edit.
export function usePreferencesForm(answer: unknown, save: (record: AnalysisPreferences) => Promise<unknown>) {
  const [copy, setCopy] = useState<AnalysisPreferences>(builtinPreferences);
  const [status, setStatus] = useState<SaveStatus | null>(null);
  const taken = useRef<unknown>(undefined);
  const touched = useRef<Touched<AnalysisPreferences>>(new Set());

  useEffect(() => {
    if (answer === undefined || sameContent(answer, taken.current)) return;
    taken.current = answer;
    setCopy((held) => refill(readPreferences(answer, held), held, touched.current));
  }, [answer]);

  useEffect(() => {
    if (!status || status.failed) return;
    const timer = setTimeout(() => setStatus(null), savedShownMs);
    return () => clearTimeout(timer);
  }, [status]);

  const action = useAsyncAction(
    (record: AnalysisPreferences) => {
      setStatus(null);
      return save(record);
    },
    (saved) => {
      taken.current = saved;
      touched.current = new Set();
      setCopy((held) => readPreferences(saved, held));
      setStatus({ text: texts.settingsSaved, failed: false });
    },
    (error) => setStatus({ text: errorText(error), failed: true }),
  );

  return {
    copy,
    status,
    saving: action.pending,
    edit: (change: Partial<AnalysisPreferences>) => {
      touched.current = touching(touched.current, change);
      setCopy((held) => ({ ...held, ...change }));
      setStatus((held) => (held?.failed ? null : held));
    },
    save: () => action.run(copy),
  };
}
