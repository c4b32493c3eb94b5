import { useCallback, useEffect, useRef, useState } from 'react';
import { localStoreCommands } from '../../native/localStore';
import { measurementCommands, type RunReport } from '../../native/measurement';
import type { LocalMeasurementRecord, MeasurementProgressEvent } from '../../native/records.generated';
import { isDesktopShell } from '../../native/bridge';
import { useNativeEvent } from '../../native/useNativeEvent';
import { cancellingProgress, entriesToRegister, failedEntryLines, sourceKindWords } from './batch';
import { checkStart, type MeasurementForm } from './form';
import type { ActivityLog } from './useActivityLog';
import { failureText, texts } from './texts';

// Where the results of a finished batch go: the pool list and whatever waits for new pool records.
export interface BatchHandoff {
  ownerUsername: string | null;
  // Inspection files by result path, remembered before the pool knows the results so they show at once.
  onInspectionFiles?: (files: Record<string, string | null>) => void;
  // The pool records registered from a finished batch, to be merged into the pool list.
  onBatchRecords?: (records: LocalMeasurementRecord[]) => void;
  // A batch has started: the pool's selection no longer applies.
  onBatchStarted?: () => void;
  // A batch ended (or was refused) with this report.
  onBatchReport?: (report: RunReport) => void;
}

export interface BatchInput extends BatchHandoff {
  blockedReason: string | null;
  profile: string;
  form: MeasurementForm;
  output: string;
  log: ActivityLog;
  setRunning: (running: boolean) => void;
}

const setupProgress: MeasurementProgressEvent = {
  phase: 'setup',
  message: texts.setupMessage,
  progress: 0.02,
  positionIndex: null,
  positionCount: null,
  repeatIndex: null,
  repeatCount: null,
};

// One batch at a time: the flag is set in the same click that passes the checks, before the call goes out,
// so a double click issues one start and a refused second press never touches the first batch's state.
export function useBatch(input: BatchInput) {
  const [report, setReport] = useState<RunReport | null>(null);
  const [progress, setProgress] = useState<MeasurementProgressEvent | null>(null);
  const runningRef = useRef(false);
  const stopping = useRef(false);
  const inputRef = useRef(input);
  inputRef.current = input;
  const { message, native } = input.log;
  const { setRunning } = input;

  useNativeEvent<MeasurementProgressEvent>('measurement-progress', isDesktopShell(), 'progress listener failed', setProgress);

  const start = useCallback(async () => {
    if (runningRef.current) return;
    const { blockedReason, profile, form, output, onBatchStarted } = inputRef.current;
    const checked = checkStart({ blockedReason, profile, form, outputDeviceName: output });
    if (!checked.ok) {
      message(checked.message);
      return;
    }
    runningRef.current = true;
    setRunning(true);
    setReport(null);
    onBatchStarted?.();
    setProgress(setupProgress);
    message(texts.startingLog(profile, form.serialSuffix));
    try {
      const answer = await measurementCommands.startMeasurement(checked.request);
      setReport(answer);
      message(answer.success ? texts.completed : texts.failed);
      if (answer.calibration) message(texts.calibrationSource(sourceKindWords(answer.calibration.sourceKind)));
      native(answer.log ?? [], answer.savedFiles ?? []);
    } catch (error) {
      const text = texts.measurementFailed(failureText(error));
      message(text);
      setProgress({ ...setupProgress, phase: 'failed', message: text, progress: 1 });
      setReport({ success: false, savedFiles: [], entries: [], inspectionFile: null, log: [text] });
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  }, [message, native, setRunning]);

  const stop = useCallback(async () => {
    if (stopping.current) return;
    stopping.current = true;
    try {
      if (await measurementCommands.cancelMeasurement()) {
        setProgress((previous) => cancellingProgress(previous, texts.stopping));
        message(texts.stopRequested);
      } else {
        message(texts.nothingToStop);
      }
    } catch (error) {
      message(texts.stopFailed(failureText(error)));
    } finally {
      stopping.current = false;
    }
  }, [message]);

  // A finished batch's good results go into the pool together; its failed entries are named in the log.
  useEffect(() => {
    const { ownerUsername, profile, form, onInspectionFiles, onBatchRecords, onBatchReport } = inputRef.current;
    if (report) onBatchReport?.(report);
    if (!report || !ownerUsername) return;
    const entries = entriesToRegister(report);
    if (entries.length === 0) return;
    onInspectionFiles?.(Object.fromEntries(entries.map((e) => [e.path, e.inspectionFile])));
    const frequency = (text: string) => (text.trim() !== '' && Number.isFinite(Number(text)) ? Number(text) : null);
    Promise.all(
      entries.map((entry) =>
        localStoreCommands.importPath({
          ownerUsername,
          path: entry.path,
          displayName: entry.displayName,
          profile,
          frequencyMinHz: frequency(form.frequencyMinHz),
          frequencyMaxHz: frequency(form.frequencyMaxHz),
          inspectionFile: entry.inspectionFile,
        }),
      ),
    ).then(
      (records) => {
        onBatchRecords?.(records);
        onInspectionFiles?.(Object.fromEntries(records.map((r) => [r.jsonPath, r.inspectionFile ?? null])));
      },
      (error) => message(texts.poolSaveFailed(failureText(error))),
    );
    for (const line of failedEntryLines(report)) message(line);
  }, [report, message]);

  return { report, progress, start, stop };
}
