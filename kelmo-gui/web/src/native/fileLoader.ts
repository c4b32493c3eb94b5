// Reading a local result file: through the native command inside the shell (its failure passed on), and
// outside it the generated preview file that stands in for one.

import { invoke, isDesktopShell } from './bridge';
import { browserPreviewResult } from './browserPreview';

export async function readLocalTextFile(path: string): Promise<string> {
  if (!isDesktopShell()) return browserPreviewResult(path, new Date());
  return invoke<string>('read_text_file', { path });
}
