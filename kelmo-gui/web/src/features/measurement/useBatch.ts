import { useCallback, useEffect, useRef, useState } from 'react';
import { localStoreCommands } from '../../native/localStore';
import { measurementCommands, type RunReport } from '../../native/measurement';
import type { LocalMeasurementRecord, MeasurementProgressEvent } from '../../native/records.generated';
import { isDesktopShell } from '../../native/bridge';
import { useNativeEvent } from '../../native/useNativeEvent';
import { batchOutcome, cancellingProgress, entriesToRegister, failedEntryLines, isClosing, nextProgress, type BatchOutcome } from './batch';
import { calibrationOrigin } from './hardware';
import { checkStart, fieldErrors, type MeasurementForm } from './form';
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
  // A batch ended (or was refused) with this report; `cancelled` when the operator stopped it.
  onBatchReport?: (report: BatchReport) => void;
}

export type BatchReport = RunReport & { cancelled: boolean };

// The line above the start button: why a start was refused, or how the last batch ended.
export interface BatchStatus {
  tone: 'ok' | 'warn' | 'bad';
  text: string;
}

const outcomeStatus: Record<BatchOutcome, BatchStatus> = {
  completed: { tone: 'ok', text: texts.completed },
  failed: { tone: 'bad', text: texts.failed },
  cancelled: { tone: 'warn', text: texts.cancelled },
};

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
  const [report, setReport] = useState<BatchReport | null>(null);
  const [progress, setProgressState] = useState<MeasurementProgressEvent | null>(null);
  const [status, setStatus] = useState<BatchStatus | null>(null);
  // Once a start was refused for the form, its errors stand beside the fields and follow the typing.
  const [showFieldErrors, setShowFieldErrors] = useState(false);
  const runningRef = useRef(false);
  const stopping = useRef(false);
  const stopAccepted = useRef(false);
  const progressRef = useRef<MeasurementProgressEvent | null>(null);
  const setProgress = useCallback((next: MeasurementProgressEvent | null) => {
    progressRef.current = next;
    setProgressState(next);
  }, []);
  const onProgressEvent = useCallback(
    (event: MeasurementProgressEvent) => setProgress(nextProgress(progressRef.current, event, runningRef.current)),
    [setProgress],
  );
  const inputRef = useRef(input);
  inputRef.current = input;
  const { message, native } = input.log;
  const { setRunning } = input;

  useNativeEvent<MeasurementProgressEvent>('measurement-progress', isDesktopShell(), 'progress listener failed', onProgressEvent);

  const start = useCallback(async () => {
    if (runningRef.current) return;
    const { blockedReason, profile, form, output, onBatchStarted } = inputRef.current;
    const checked = checkStart({ blockedReason, profile, form, outputDeviceName: output });
    if (!checked.ok) {
      message(checked.message);
      setStatus({ tone: 'bad', text: checked.message });
      setShowFieldErrors(!blockedReason);
      return;
    }
    runningRef.current = true;
    stopAccepted.current = false;
    setRunning(true);
    setShowFieldErrors(false);
    setStatus(null);
    setReport(null);
    onBatchStarted?.();
    setProgress(setupProgress);
    message(texts.startingLog(profile, form.serialSuffix));
    try {
      const answer = await measurementCommands.startMeasurement(checked.request);
      const outcome = batchOutcome(answer.success, stopAccepted.current, progressRef.current?.phase);
      setReport({ ...answer, cancelled: outcome === 'cancelled' });
      // The runner's closing event may have been overtaken by the stop request's own record.
      if (outcome === 'cancelled' && progressRef.current?.phase !== 'cancelled') {
        setProgress(nextProgress(progressRef.current, { ...setupProgress, phase: 'cancelled', message: texts.cancelled, progress: 1 }));
      }
      setStatus(outcomeStatus[outcome]);
      message(outcomeStatus[outcome].text);
      if (answer.calibration) message(texts.calibrationSource(calibrationOrigin(answer.calibration)));
      native(answer.log ?? [], answer.savedFiles ?? []);
    } catch (error) {
      const cancelled = batchOutcome(false, stopAccepted.current, progressRef.current?.phase) === 'cancelled';
      const text = cancelled ? texts.cancelled : texts.measurementFailed(failureText(error));
      message(text);
      setStatus({ tone: cancelled ? 'warn' : 'bad', text });
      setProgress(
        cancelled
          ? nextProgress(progressRef.current, { ...setupProgress, phase: 'cancelled', message: text, progress: 1 })!
          : { ...setupProgress, phase: 'failed', message: text, progress: 1 },
      );
      setReport({ success: false, savedFiles: [], entries: [], inspectionFile: null, log: [text], cancelled });
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  }, [message, native, setRunning, setProgress]);

  const stop = useCallback(async () => {
    if (stopping.current) return;
    stopping.current = true;
    // Counted from the press: the batch's answer may come back before the answer to the stop request.
    const duringBatch = runningRef.current;
    if (duringBatch) stopAccepted.current = true;
    try {
      if (await measurementCommands.cancelMeasurement()) {
        // A batch that ended while the request was on its way keeps the record of how it ended.
        if (runningRef.current && !isClosing(progressRef.current)) {
          setProgress(cancellingProgress(progressRef.current, texts.stopping));
        }
        message(texts.stopRequested);
      } else {
        if (duringBatch && runningRef.current) stopAccepted.current = false;
        message(texts.nothingToStop);
      }
    } catch (error) {
      if (duringBatch && runningRef.current) stopAccepted.current = false;
      const text = texts.stopFailed(failureText(error));
      message(text);
      setStatus({ tone: 'bad', text });
    } finally {
      stopping.current = false;
    }
  }, [message, setProgress]);

  // A finished batch's good results go into the pool together; its failed entries are named in the log.
  useEffect(() => {
    const { ownerUsername, profile, form, onInspectionFiles, onBatchRecords, onBatchReport } = inputRef.current;
    if (report) onBatchReport?.(report);
    if (!report || !ownerUsername) return;
    for (const line of failedEntryLines(report, report.cancelled)) message(line);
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
  }, [report, message]);

  const errors = showFieldErrors ? fieldErrors(input.form) : {};
  return { report, progress, status, errors, start, stop };
}
