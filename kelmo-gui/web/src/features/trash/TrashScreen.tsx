import { errorText } from '../../cloud/errors';
import { formatDate } from '../../ui/format';
import { Notice } from '../../ui/Notice';
import type { TrashedMeasurement } from '../../workspace/trash';
import { useWorkspace } from '../../workspace/WorkspaceProvider';
import { projectLabel, purgeText } from './rules';
import { texts } from './texts';

// The trash tab: the trashed cloud measurements with the days each is kept, restored or deleted for good.
export function TrashScreen() {
  const ws = useWorkspace();
  const { trash } = ws;
  const now = Date.now();

  const purge = (item: TrashedMeasurement) => {
    if (!window.confirm(texts.confirmDelete(item.title))) return;
    void ws.purgeTrashed(item);
  };

  return (
    <div className="trash-screen">
      <div className="card">
        <p className="kicker">{texts.kicker}</p>
        <h2>{texts.title}</h2>
        <p>{texts.intro}</p>
      </div>
      {ws.notices.text.workspace && <Notice testId="workspace-notice">{ws.notices.text.workspace}</Notice>}
      {trash.error && (
        <Notice danger testId="trash-error">
          {errorText(trash.error)}
        </Notice>
      )}
      {trash.loading ? (
        <p role="status">{texts.loading}</p>
      ) : trash.items.length === 0 ? (
        trash.loaded && (
          <div className="card">
            <strong>{texts.empty}</strong>
            <p>{texts.emptyHint}</p>
          </div>
        )
      ) : (
        <ul className="trash-list">
          {trash.items.map((item) => {
            const busy = ws.restoringTrashId === item.id || ws.purgingTrashId === item.id;
            return (
              <li key={item.id} className="card trash-item" data-testid="trash-item">
                <span className="kicker">{texts.measurement}</span>
                <strong>{item.title}</strong>
                <span>
                  {texts.deleted}
                  {formatDate(item.deletedAt)}
                </span>
                <span className="chip">{purgeText(item.purgeAfter, now)}</span>
                <span>{projectLabel(item, ws.projects)}</span>
                {item.sourceDataPath && <code>{item.sourceDataPath}</code>}
                <div className="editor-actions">
                  <button type="button" disabled={busy} onClick={() => void ws.restoreTrashed(item)}>
                    {ws.restoringTrashId === item.id ? texts.restoring : texts.restore}
                  </button>
                  <button type="button" className="danger" disabled={busy} onClick={() => purge(item)}>
                    {ws.purgingTrashId === item.id ? texts.deleting : texts.deleteForever}
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
