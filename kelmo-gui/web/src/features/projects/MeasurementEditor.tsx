import { useRef, useState, type ReactNode } from 'react';
import { formatBytes, formatDate } from '../../ui/format';
import { Notice } from '../../ui/Notice';
import type { Workspace } from '../../workspace/WorkspaceProvider';
import { LocalRowCard } from './LocalRowCard';
import { fromLocalInput, toLocalInput } from './localTime';
import { texts } from './texts';

type EditorTab = 'details' | 'source' | 'photos';
const textFields = ['title', 'materialName', 'locationName', 'surfaceName'] as const;
const areaFields = ['measurementConditions', 'notes'] as const;

// The record being edited: head with its actions, the notice and summary, then details, source data and photos.
// `between` stands between the head and the editor card (the sharing card).
export function MeasurementEditor({ ws, between }: { ws: Workspace; between?: ReactNode }) {
  const [tab, setTab] = useState<EditorTab>('details');
  const [dragActive, setDragActive] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const local = ws.currentMeasurement && ws.currentMeasurement.id < 0 ? ws.currentMeasurement : null;
  const current = ws.currentMeasurement && ws.currentMeasurement.id > 0 ? ws.currentMeasurement : null;
  const project = ws.projects?.find((p) => p.id === (current?.projectId ?? null)) ?? null;
  const projectName = current ? (project?.name ?? current.projectName ?? texts.unsorted) : texts.startsUnsorted;
  const archived = Boolean(project?.archivedAt);
  const { draft, dataset } = ws;
  const sourceLinked = Boolean(dataset.sourcePath);
  const title = draft.title.trim();

  const chip = ws.autosaveState === 'error' ? texts.autosave.error : texts.autosave[ws.autosaveState];
  const measured = formatDate(draft.measuredAt ?? current?.measuredAt ?? current?.createdAt ?? null);

  const useFile = (files: FileList | null) => {
    const file = files?.[0];
    if (file) void ws.datasetFromFile(file);
    if (fileInput.current) fileInput.current.value = '';
  };
  const count = (list: unknown[] | undefined) => (list && list.length > 0 ? String(list.length) : '—');

  if (local)
    return (
      <>
        <LocalRowCard ws={ws} row={local} />
        {between}
      </>
    );
  return (
    <>
      <section className="card editor-head">
        <p className="eyebrow">{texts.editor}</p>
        <h3 data-testid="editor-title">{title || texts.newMeasurement}</h3>
        <p>{texts.editorHint}</p>
        <div className="project-strip">
          <strong>{texts.project}</strong> <span data-testid="editor-project">{projectName}</span>
          <p>{current ? (archived ? texts.archivedProjectStrip : texts.dragStrip) : texts.createFirstStrip}</p>
        </div>
        <div className="editor-actions">
          <span className="chip">{sourceLinked ? texts.sourceLinked : texts.sourceMissing}</span>
          {current && (
            <span className="chip" data-testid="autosave-chip" title={ws.autosaveState === 'error' ? ws.autosaveError : undefined}>
              {chip}
            </span>
          )}
          <button type="button" onClick={ws.startNew}>
            {texts.newMeasurement}
          </button>
          {current ? (
            <>
              {/* Reachable with Tab: Enter or Space opens the file chooser as a click does. */}
              <label
                className="button"
                tabIndex={ws.uploadPending ? -1 : 0}
                onKeyDown={(e) => {
                  if (e.key !== 'Enter' && e.key !== ' ') return;
                  e.preventDefault();
                  e.currentTarget.querySelector('input')?.click();
                }}
              >
                {ws.uploadPending ? texts.uploading : texts.addPhoto}
                <input type="file" accept="image/*" hidden disabled={ws.uploadPending} onChange={(e) => e.target.files?.[0] && void ws.uploadPhoto(e.target.files[0])} />
              </label>
              <button type="button" disabled={ws.deletingMeasurement} onClick={() => void ws.deleteMeasurement()}>
                {ws.deletingMeasurement ? texts.movingTrash : texts.moveToTrash}
              </button>
              {ws.autosaveState === 'error' && (
                <button type="button" onClick={ws.retryAutosave}>
                  {texts.retrySave}
                </button>
              )}
            </>
          ) : (
            <button type="button" disabled={title === '' || !sourceLinked || ws.savePending} onClick={() => void ws.save()}>
              {ws.savePending ? texts.creating : texts.createMeasurement}
            </button>
          )}
        </div>
        {ws.notices.text.workspace && <Notice testId="workspace-notice">{ws.notices.text.workspace}</Notice>}
        <dl className="editor-summary">
          <dt>{texts.project}</dt>
          <dd>{projectName}</dd>
          <dt>{texts.sourceData}</dt>
          <dd>{dataset.sourceName || texts.notLinked}</dd>
          <dt>{texts.photosLabel}</dt>
          <dd>{ws.selectedPhotoPaths.length}</dd>
          <dt>{texts.measured}</dt>
          <dd>{measured}</dd>
        </dl>
      </section>
      {between}
      <section className="card editor-card">
        <h3>{texts.detailsTitle}</h3>
        <p>{texts.detailsHint}</p>
        <div role="tablist" className="editor-tabs">
          {(['details', 'source', 'photos'] as const).map((id) => (
            <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
              {texts.tabs[id]}
            </button>
          ))}
        </div>
        {tab === 'details' && (
          <div className="editor-fields">
            <p className="note">
              <strong>{texts.projectAssignment}</strong> {projectName} — {archived ? texts.archivedNote : texts.railNote}
            </p>
            {textFields.map((field) => (
              <label key={field}>
                {texts.fields[field][0]}
                <input placeholder={texts.fields[field][1]} value={draft[field]} onChange={(e) => ws.changeDraft({ [field]: e.target.value })} />
              </label>
            ))}
            <label>
              {texts.measurementDate}
              <input
                type="datetime-local"
                value={toLocalInput(draft.measuredAt)}
                onChange={(e) => ws.changeDraft({ measuredAt: fromLocalInput(e.target.value) })}
              />
            </label>
            {areaFields.map((field) => (
              <label key={field}>
                {texts.fields[field][0]}
                <textarea placeholder={texts.fields[field][1]} value={draft[field]} onChange={(e) => ws.changeDraft({ [field]: e.target.value })} />
              </label>
            ))}
          </div>
        )}
        {tab === 'source' && (
          <div className="editor-source">
            <h4>{texts.sourceData}</h4>
            <p>{texts.sourceHint}</p>
            <label
              className={`drop-zone${dragActive ? ' is-active' : ''}`}
              onDragEnter={(e) => (e.preventDefault(), setDragActive(true))}
              onDragOver={(e) => (e.preventDefault(), setDragActive(true))}
              onDragLeave={() => setDragActive(false)}
              onDrop={(e) => {
                e.preventDefault();
                setDragActive(false);
                useFile(e.dataTransfer.files);
              }}
            >
              <input ref={fileInput} type="file" accept=".json,application/json" hidden onChange={(e) => useFile(e.target.files)} />
              <strong>{ws.uploadPending ? texts.uploading : texts.dropJson}</strong>
              <small>{dataset.sourcePath ? texts.currentSource(dataset.sourcePath) : texts.storedHint}</small>
            </label>
            <label>
              {(ws.isAdmin ? texts.uploadFolderAdmin : texts.uploadFolderUser)[0]}
              <input
                placeholder={(ws.isAdmin ? texts.uploadFolderAdmin : texts.uploadFolderUser)[1]}
                value={ws.uploadFolder}
                onChange={(e) => ws.setUploadFolder(e.target.value)}
              />
            </label>
            {dataset.error && <Notice danger>{dataset.error}</Notice>}
            {(dataset.sourcePath || dataset.dataset) && (
              <dl className="dataset-summary">
                <dt>{texts.source}</dt>
                <dd>{dataset.sourceName || texts.loadedFile}</dd>
                <dt>{texts.frequencies}</dt>
                <dd>{count(dataset.dataset?.frequencies)}</dd>
                <dt>{texts.microphones}</dt>
                <dd>{count(dataset.dataset?.coordinates)}</dd>
                <dt>{texts.surfaceVertices}</dt>
                <dd>{count(dataset.dataset?.surfaceVertices)}</dd>
              </dl>
            )}
            <label>
              {texts.searchFiles[0]}
              <input placeholder={texts.searchFiles[1]} value={ws.fileSearch} onChange={(e) => ws.setFileSearch(e.target.value)} />
            </label>
            {ws.filteredFiles.length === 0 ? (
              <p className="hint">{texts.noJsonFiles}</p>
            ) : (
              <ul className="file-list">
                {ws.filteredFiles.map((file) => {
                  const loading = dataset.loadingPath === file.path;
                  return (
                    <li key={file.path} className={file.path === dataset.sourcePath ? 'is-current' : undefined}>
                      <button type="button" disabled={loading} onClick={() => void ws.loadStoredSource(file)}>
                        <strong>{file.name}</strong> <small>{file.folder ?? ''}</small> <small>{formatBytes(file.size ?? 0)}</small>{' '}
                        <small>{loading ? texts.loading : formatDate(file.modifiedAt ?? null)}</small>
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
          </div>
        )}
        {tab === 'photos' && (
          <div className="editor-photos">
            <h4>{texts.attachedPhotos}</h4>
            <p>{texts.photosHint}</p>
            <label className="button">
              {!current ? texts.createFirst : ws.uploadPending ? texts.uploadingPhoto : texts.uploadPhoto}
              <input
                type="file"
                accept="image/*"
                hidden
                disabled={!current || ws.uploadPending}
                onChange={(e) => e.target.files?.[0] && void ws.uploadPhoto(e.target.files[0])}
              />
            </label>
            {ws.images.length === 0 ? (
              <p className="hint">{texts.noPhotos}</p>
            ) : (
              <ul className="photo-files">
                {ws.images.map((file) => (
                  <li key={file.path}>
                    <label>
                      <input
                        type="checkbox"
                        disabled={!current}
                        checked={ws.selectedPhotoPaths.includes(file.path)}
                        onChange={(e) => void ws.togglePhoto(file.path, e.target.checked)}
                      />
                      {file.name}
                    </label>
                    <small>
                      {file.folder ?? ''} | {formatBytes(file.size ?? 0)} | {formatDate(file.modifiedAt ?? null)}
                    </small>
                    <button type="button" disabled={ws.deletingPhotoPath === file.path} onClick={() => void ws.deletePhoto(file.path)}>
                      {ws.deletingPhotoPath === file.path ? texts.removing : texts.remove}
                    </button>
                  </li>
                ))}
              </ul>
            )}
            <ul className="photo-previews">
              {ws.selectedPhotoPaths.map((path) => (
                <li key={path}>
                  {ws.photoPreviews[path] ? <img src={ws.photoPreviews[path]} alt={path} /> : <span>{texts.loadingPreview}</span>}
                  <strong>{path.slice(path.lastIndexOf('/') + 1)}</strong>
                  <small>{path}</small>
                </li>
              ))}
            </ul>
          </div>
        )}
      </section>
    </>
  );
}
