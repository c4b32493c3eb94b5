// Every download of the interface goes through here: a blob on a hidden link, clicked once. No pop-up and no
// data address, which the desktop shell refuses; in the window the shell's download handling asks where to
// save.

export interface ReleaseTimer {
  later: (fn: () => void, ms: number) => void;
}

const browserTimer: ReleaseTimer = { later: (fn, ms) => void setTimeout(fn, ms) };

// The engine may fetch the address after the click's task has ended (the window's download handling does),
// so the address is released a minute later, not at once.
export const releaseAfterMs = 60_000;

export function saveBlob(fileName: string, blob: Blob, timer: ReleaseTimer = browserTimer): void {
  const address = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = address;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    timer.later(() => URL.revokeObjectURL(address), releaseAfterMs);
  }
}

export function downloadText(fileName: string, text: string, contentType = 'text/plain;charset=utf-8', timer?: ReleaseTimer): void {
  saveBlob(fileName, new Blob([text], { type: contentType }), timer);
}
