// What the measurement tab hands to the pool panel when a batch ends: its registered records, the
// inspection file of each result, the report.

import { useCallback, useState } from 'react';
import type { LocalMeasurementRecord } from '../native/records.generated';

export interface BatchReportSummary {
  success: boolean;
  savedFiles?: string[] | null;
  // The operator stopped the batch.
  cancelled?: boolean;
}

export function usePoolHandoff() {
  const [batchRecords, setBatchRecords] = useState<LocalMeasurementRecord[]>([]);
  const [inspectionFiles, setInspectionFiles] = useState<ReadonlyMap<string, string>>(new Map());
  const [lastReport, setLastReport] = useState<BatchReportSummary | null>(null);

  // Paths without an inspection file are left out: the viewer has nothing to show for them.
  const rememberInspectionFiles = useCallback((files: Record<string, string | null>) => {
    const entries = Object.entries(files).filter((entry): entry is [string, string] => Boolean(entry[1]));
    if (entries.length > 0) setInspectionFiles((old) => new Map([...old, ...entries]));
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
  };
}
