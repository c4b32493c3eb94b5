import { errorText } from '../../cloud/errors';
import { formatDate } from '../../ui/format';
import { Button } from '../../ui/Button';
import { Card, EmptyState } from '../../ui/Card';
import { Notice } from '../../ui/Notice';
import type { TrashedMeasurement } from '../../workspace/trash';
import { useWorkspaceActions, useWorkspaceRecords } from '../../workspace/WorkspaceProvider';
import { projectLabel, purgeText } from './rules';
import { texts } from './texts';

// The trash tab: the trashed cloud measurements with the days each is kept, restored or deleted for good.
export function TrashScreen() {
  const ws = useWorkspaceRecords();
  const actions = useWorkspaceActions();
  const { trash } = ws;
  const now = Date.now();

  const purge = (item: TrashedMeasurement) => {
    if (!window.confirm(texts.confirmDelete(item.title))) return;
    void actions.purgeTrashed(item);
  };

  return (
    <div className="trash-screen">
      <Card className="trash-head" kicker={texts.kicker} title={texts.title} headingLevel={2}>
        <p>{texts.intro}</p>
      </Card>
      {ws.notices.text.workspace && <Notice testId="workspace-notice">{ws.notices.text.workspace}</Notice>}
      {trash.error && (
        <Notice danger testId="trash-error">
          {errorText(trash.error)}
        </Notice>
      )}
      {trash.loading ? (
        <p role="status">{texts.loading}</p>
      ) : trash.items.length === 0 ? (
        trash.loaded && <EmptyState title={texts.empty} hint={texts.emptyHint} />
      ) : (
        <ul className="trash-list">
          {trash.items.map((item) => {
            const busy = ws.restoringTrashId === item.id || ws.purgingTrashId === item.id;
            return (
              <li key={item.id}>
                <Card
                  className="trash-item"
                  testId="trash-item"
                  kicker={texts.measurement}
                  title={item.title && <span title={item.title}>{item.title}</span>}
                  meta={<span className="chip">{purgeText(item.purgeAfter, now)}</span>}
                  actions={
                    <>
                      <Button busy={ws.restoringTrashId === item.id} busyLabel={texts.restoring} disabled={busy} onClick={() => void actions.restoreTrashed(item)}>
                        {texts.restore}
                      </Button>
                      <Button variant="danger" busy={ws.purgingTrashId === item.id} busyLabel={texts.deleting} disabled={busy} onClick={() => purge(item)}>
                        {texts.deleteForever}
                      </Button>
                    </>
                  }
                >
                  <div className="trash-item-facts">
                    <span>
                      {texts.deleted}
                      {formatDate(item.deletedAt)}
                    </span>
                    <span>{projectLabel(item, ws.projects)}</span>
                    {item.sourceDataPath && <code>{item.sourceDataPath}</code>}
                  </div>
                </Card>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
