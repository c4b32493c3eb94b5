// The typed data of the web view's own drag-and-drop between the sidebars.

export const dragTypes = {
  measurementIds: 'application/x-kelmo-measurement-ids',
  projectId: 'application/x-kelmo-project-id',
  localPath: 'application/x-kelmo-local-measurement-path',
} as const;

// The measurement ids a drop carries: the typed JSON array (numbers only), else the plain text as one id.
export function droppedMeasurementIds(data: Pick<DataTransfer, 'getData'>): number[] {
  const typed = data.getData(dragTypes.measurementIds);
  if (typed) {
    try {
      const parsed: unknown = JSON.parse(typed);
      if (Array.isArray(parsed)) return parsed.filter((id): id is number => typeof id === 'number' && Number.isFinite(id));
    } catch {
      // not JSON: fall through to the plain text
    }
  }
  const plain = Number(data.getData('text/plain').trim());
  return Number.isInteger(plain) && plain !== 0 ? [plain] : [];
}

export function droppedProjectId(data: Pick<DataTransfer, 'getData'>): number | null {
  const text = data.getData(dragTypes.projectId).trim();
  const id = Number(text);
  return text !== '' && Number.isInteger(id) ? id : null;
}
