// Where a measurement's source file is read from: the desktop's own disk or the service's stored files.

// A drive letter with ":\" or ":/", a network share "\\" or an absolute "/" path.
export function isLocalPath(path: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\') || path.startsWith('/');
}

// A cloud record's `sourceDataPath` is the service's to say; a local-looking one must not make the page read
// this computer's files. Only local pool rows, or paths the local store itself lists, are read from disk.
export function readsLocally(path: string, rowId: number | null, localPaths: ReadonlySet<string>): boolean {
  if (!isLocalPath(path)) return false;
  return (rowId !== null && rowId < 0) || localPaths.has(path);
}
