import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { measurementCommands } from '../../native/measurement';
import type { ProfileSummary } from '../../native/records.generated';
import { localStore } from '../../storage/storageKeys';
import type { MeasurementForm } from './form';
import {
  initialForm,
  loadProfileForm,
  localDateText,
  pickProfile,
  readStoredOptions,
  storedProfileName,
  writeOptions,
} from './options';
import { failureText, texts } from './texts';

// The profile list, the selected profile and the form. Storage is written only on the user's own changes;
// filling the form from storage or from a newly arrived list is not one.
export function useProfileForm(log: (text: string) => void) {
  const [profiles, setProfiles] = useState<ProfileSummary[]>([]);
  const [selected, setSelected] = useState(() => storedProfileName(readStoredOptions(localStore())));
  const [form, setForm] = useState<MeasurementForm>(() =>
    initialForm(readStoredOptions(localStore()), localDateText(new Date())),
  );
  const [scanningCases, setScanningCases] = useState(false);
  const summary = useMemo(() => profiles.find((p) => p.name === selected) ?? null, [profiles, selected]);
  const formRef = useRef(form);
  formRef.current = form;

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const engine = await measurementCommands.engineStatus();
        if (!live) return;
        log(texts.engineOnline(engine.projectRoot));
        const list = await measurementCommands.listProfiles();
        if (!live) return;
        setProfiles(list);
        setSelected((current) => pickProfile(list, current, storedProfileName(readStoredOptions(localStore()))));
        if (engine.projectRoot.trim() === '') return;
        setScanningCases(true);
        try {
          const cases = await measurementCommands.listGoldenCases(engine.projectRoot);
          if (live) log(texts.goldenCases(cases.length));
        } catch (error) {
          if (live) log(texts.caseScanFailed(failureText(error)));
        } finally {
          if (live) setScanningCases(false);
        }
      } catch (error) {
        if (live) log(texts.bridgeFailed(failureText(error)));
      }
    })();
    return () => {
      live = false;
    };
  }, [log]);

  // A newly selected summary (the list arrived, or the user chose another profile) fills the form.
  useEffect(() => {
    if (!summary) return;
    const stored = readStoredOptions(localStore()).byProfile[summary.name];
    setForm((current) => loadProfileForm(summary, stored, current, localDateText(new Date())));
  }, [summary]);

  const chooseProfile = useCallback((name: string) => {
    writeOptions(localStore(), name);
    setSelected(name);
  }, []);

  const setField = useCallback(
    <K extends keyof MeasurementForm>(key: K, value: MeasurementForm[K]) => {
      const next = { ...formRef.current, [key]: value };
      formRef.current = next;
      setForm(next);
      writeOptions(localStore(), selected, next);
    },
    [selected],
  );

  return { profiles, selected, summary, form, scanningCases, chooseProfile, setField };
}
