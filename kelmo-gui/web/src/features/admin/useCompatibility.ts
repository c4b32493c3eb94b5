import { useEffect, useState } from 'react';
import { latestCompatibility, subscribeCompatibility, type CompatibilityDiagnostics } from '../../cloud/compatibility';

// The held diagnostics record at first, then every new one until the screen goes away.
export function useCompatibility(): CompatibilityDiagnostics | null {
  const [record, setRecord] = useState(latestCompatibility);
  useEffect(() => subscribeCompatibility(setRecord), []);
  return record;
}
