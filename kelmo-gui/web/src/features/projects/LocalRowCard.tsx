import { Button } from '../../ui/Button';
import { Card, KeyValueList } from '../../ui/Card';
import { formatDate } from '../../ui/format';
import { Notice } from '../../ui/Notice';
import { SyncStateChip } from '../../ui/SyncStateChip';
import { useWorkspaceActions, useWorkspaceRecords } from '../../workspace/WorkspaceProvider';
import type { WorkspaceRow } from '../../workspace/types';
import { texts } from './texts';

// A pool entry shown among the measurements. It reaches the cloud only through the sync, so it is shown
// with its sync state and never created or saved from here.
export function LocalRowCard({ row }: { row: WorkspaceRow }) {
  const ws = useWorkspaceRecords();
  const actions = useWorkspaceActions();
  return (
    <Card
      className="editor-head"
      testId="local-row-card"
      kicker={texts.localEyebrow}
      title={<span data-testid="editor-title">{row.title}</span>}
      meta={<SyncStateChip sync={ws.rowSyncState(row)} />}
      actions={<Button onClick={actions.startNew}>{texts.newMeasurement}</Button>}
    >
      <p>{texts.localHint}</p>
      {ws.notices.text.workspace && <Notice testId="workspace-notice">{ws.notices.text.workspace}</Notice>}
      <KeyValueList
        className="editor-summary"
        items={[
          { key: 'project', label: texts.project, value: <span data-testid="editor-project">{row.projectName ?? texts.unsorted}</span> },
          { key: 'file', label: texts.localFile, value: row.sourceDataPath ?? texts.notLinked },
          { key: 'measured', label: texts.measured, value: formatDate(row.measuredAt ?? row.createdAt ?? null) },
        ]}
      />
    </Card>
  );
}
