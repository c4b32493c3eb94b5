// What the measurement tab hands to the pool panel when a batch ends (its registered records, the
// inspection file of each result, the report) and the tab's activity log, newest line first.

import { useCallback, useState } from 'react';
import type { LocalMeasurementRecord } from '../native/records.generated';

export const activityLogLimit = 140;

export interface BatchReportSummary {
  success: boolean;
  savedFiles?: string[] | null;
}

export function usePoolHandoff() {
  const [batchRecords, setBatchRecords] = useState<LocalMeasurementRecord[]>([]);
  const [inspectionFiles, setInspectionFiles] = useState<ReadonlyMap<string, string>>(new Map());
  const [lastReport, setLastReport] = useState<BatchReportSummary | null>(null);
  const [activity, setActivity] = useState<string[]>([]);

  const log = useCallback((line: string) => setActivity((lines) => [line, ...lines].slice(0, activityLogLimit)), []);
  const rememberInspectionFiles = useCallback((entries: Array<[string, string]>) => {
    setInspectionFiles((old) => new Map([...old, ...entries]));
  }, []);
  const forgetInspectionFiles = useCallback((paths: string[]) => {
    setInspectionFiles((old) => {
      const next = new Map(old);
      for (const path of paths) next.delete(path);
      return next.size === old.size ? old : next;
    });
  }, []);

  return {
    batchRecords,
    onBatchRecords: setBatchRecords,
    inspectionFiles,
    rememberInspectionFiles,
    forgetInspectionFiles,
    lastReport,
    onBatchReport: setLastReport,
    activity,
    log,
  };
}
