import { formatDate } from '../../ui/format';
import { Notice } from '../../ui/Notice';
import { SyncStateChip } from '../../ui/SyncStateChip';
import type { Workspace } from '../../workspace/WorkspaceProvider';
import type { WorkspaceRow } from '../../workspace/types';
import { texts } from './texts';

// A pool entry shown among the measurements. It reaches the cloud only through the sync, so it is shown
// with its sync state and never created or saved from here.
export function LocalRowCard({ ws, row }: { ws: Workspace; row: WorkspaceRow }) {
  return (
    <section className="card editor-head" data-testid="local-row-card">
      <p className="eyebrow">{texts.localEyebrow}</p>
      <h3 data-testid="editor-title">{row.title}</h3>
      <p>{texts.localHint}</p>
      <div className="editor-actions">
        <SyncStateChip sync={ws.rowSyncState(row)} />
        <button type="button" onClick={ws.startNew}>
          {texts.newMeasurement}
        </button>
      </div>
      {ws.notices.text.workspace && <Notice testId="workspace-notice">{ws.notices.text.workspace}</Notice>}
      <dl className="editor-summary">
        <dt>{texts.project}</dt>
        <dd data-testid="editor-project">{row.projectName ?? texts.unsorted}</dd>
        <dt>{texts.localFile}</dt>
        <dd>{row.sourceDataPath ?? texts.notLinked}</dd>
        <dt>{texts.measured}</dt>
        <dd>{formatDate(row.measuredAt ?? row.createdAt ?? null)}</dd>
      </dl>
    </section>
  );
}
