import { useRef, useState, type ReactNode } from 'react';
import { Button } from '../../ui/Button';
import { Card, EmptyState, KeyValueList } from '../../ui/Card';
import { Checkbox } from '../../ui/Choice';
import { Field } from '../../ui/Field';
import { FileButton } from '../../ui/FileButton';
import { formatBytes, formatDate } from '../../ui/format';
import { Notice } from '../../ui/Notice';
import { Tabs } from '../../ui/Tabs';
import { useWorkspaceActions, useWorkspaceRecords, useWorkspaceSelection } from '../../workspace/WorkspaceProvider';
import { LocalRowCard } from './LocalRowCard';
import { fromLocalInput, toLocalInput } from './localTime';
import { texts } from './texts';

const editorTabs = ['details', 'source', 'photos'] as const;
const textFields = ['title', 'materialName', 'locationName', 'surfaceName'] as const;
const areaFields = ['measurementConditions', 'notes'] as const;

// The record being edited: head with its actions, the notice and summary, then details, source data and photos.
// `between` stands between the head and the editor card (the sharing card).
export function MeasurementEditor({ between }: { between?: ReactNode }) {
  const ws = useWorkspaceRecords();
  const selection = useWorkspaceSelection();
  const actions = useWorkspaceActions();
  const [tab, setTab] = useState<(typeof editorTabs)[number]>('details');
  const [dragActive, setDragActive] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const local = selection.currentMeasurement && selection.currentMeasurement.id < 0 ? selection.currentMeasurement : null;
  const current = selection.currentMeasurement && selection.currentMeasurement.id > 0 ? selection.currentMeasurement : null;
  const project = ws.projects?.find((p) => p.id === (current?.projectId ?? null)) ?? null;
  const projectName = current ? (project?.name ?? current.projectName ?? texts.unsorted) : texts.startsUnsorted;
  const archived = Boolean(project?.archivedAt);
  const { draft, dataset } = selection;
  const sourceLinked = Boolean(dataset.sourcePath);
  const title = draft.title.trim();

  const chip = ws.autosaveState === 'error' ? texts.autosave.error : texts.autosave[ws.autosaveState];
  const measured = formatDate(draft.measuredAt ?? current?.measuredAt ?? current?.createdAt ?? null);

  const takeFile = (files: FileList | null) => {
    const file = files?.[0];
    if (file) void actions.datasetFromFile(file);
    if (fileInput.current) fileInput.current.value = '';
  };
  const uploadFolder = ws.isAdmin ? texts.uploadFolderAdmin : texts.uploadFolderUser;
  const count = (list: unknown[] | undefined) => (list && list.length > 0 ? String(list.length) : '—');

  if (local)
    return (
      <>
        <LocalRowCard row={local} />
        {between}
      </>
    );
  return (
    <>
      <Card
        className="editor-head"
        kicker={texts.editor}
        title={<span data-testid="editor-title">{title || texts.newMeasurement}</span>}
        meta={
          <>
            <span className="chip">{sourceLinked ? texts.sourceLinked : texts.sourceMissing}</span>
            {current && (
              <span className="chip" data-testid="autosave-chip" title={ws.autosaveState === 'error' ? ws.autosaveError : undefined}>
                {chip}
              </span>
            )}
          </>
        }
        actions={
          <>
            <Button onClick={actions.startNew}>{texts.newMeasurement}</Button>
            {current ? (
              <>
                <FileButton accept="image/*" busy={ws.uploadPending} busyLabel={texts.uploading} onFile={(file) => void actions.uploadPhoto(file)}>
                  {texts.addPhoto}
                </FileButton>
                <Button variant="danger" busy={ws.deletingMeasurement} busyLabel={texts.movingTrash} onClick={() => void actions.deleteMeasurement()}>
                  {texts.moveToTrash}
                </Button>
                {ws.autosaveState === 'error' && (
                  <Button variant="primary" onClick={actions.retryAutosave}>
                    {texts.retrySave}
                  </Button>
                )}
              </>
            ) : (
              <Button variant="primary" disabled={title === '' || !sourceLinked} busy={ws.savePending} busyLabel={texts.creating} onClick={() => void actions.save()}>
                {texts.createMeasurement}
              </Button>
            )}
          </>
        }
      >
        <p>{texts.editorHint}</p>
        <div className="project-strip">
          <strong>{texts.project}</strong> <span data-testid="editor-project">{projectName}</span>
          <p>{current ? (archived ? texts.archivedProjectStrip : texts.dragStrip) : texts.createFirstStrip}</p>
        </div>
        {ws.notices.text.workspace && <Notice testId="workspace-notice">{ws.notices.text.workspace}</Notice>}
        <KeyValueList
          className="editor-summary"
          items={[
            { key: 'project', label: texts.project, value: projectName },
            { key: 'source', label: texts.sourceData, value: dataset.sourceName || texts.notLinked },
            { key: 'photos', label: texts.photosLabel, value: selection.selectedPhotoPaths.length },
            { key: 'measured', label: texts.measured, value: measured },
          ]}
        />
      </Card>
      {between}
      <Card className="editor-card" title={texts.detailsTitle}>
        <p>{texts.detailsHint}</p>
        <Tabs tabList ids={editorTabs} current={tab} labelOf={(id) => texts.tabs[id]} onChoose={setTab} className="editor-tabs" />
        {tab === 'details' && (
          <div className="editor-fields">
            <p className="note">
              <strong>{texts.projectAssignment}</strong> {projectName} — {archived ? texts.archivedNote : texts.railNote}
            </p>
            {textFields.map((field) => (
              <Field key={field} label={texts.fields[field][0]}>
                {(control) => <input {...control} placeholder={texts.fields[field][1]} value={draft[field]} onChange={(e) => actions.changeDraft({ [field]: e.target.value })} />}
              </Field>
            ))}
            <Field label={texts.measurementDate}>
              {(control) => (
                <input
                  {...control}
                  type="datetime-local"
                  value={toLocalInput(draft.measuredAt)}
                  onChange={(e) => actions.changeDraft({ measuredAt: fromLocalInput(e.target.value) })}
                />
              )}
            </Field>
            {areaFields.map((field) => (
              <Field key={field} label={texts.fields[field][0]}>
                {(control) => (
                  <textarea {...control} placeholder={texts.fields[field][1]} value={draft[field]} onChange={(e) => actions.changeDraft({ [field]: e.target.value })} />
                )}
              </Field>
            ))}
          </div>
        )}
        {tab === 'source' && (
          <div className="editor-source">
            <h4>{texts.sourceData}</h4>
            <p>{texts.sourceHint}</p>
            {/* Reachable with Tab: Enter or Space opens the file chooser as a click does. */}
            <label
              className={`drop-zone${dragActive ? ' is-active' : ''}`}
              tabIndex={0}
              onKeyDown={(e) => {
                if (e.key !== 'Enter' && e.key !== ' ') return;
                e.preventDefault();
                fileInput.current?.click();
              }}
              onDragEnter={(e) => (e.preventDefault(), setDragActive(true))}
              onDragOver={(e) => (e.preventDefault(), setDragActive(true))}
              onDragLeave={() => setDragActive(false)}
              onDrop={(e) => {
                e.preventDefault();
                setDragActive(false);
                takeFile(e.dataTransfer.files);
              }}
            >
              <input ref={fileInput} type="file" accept=".json,application/json" hidden onChange={(e) => takeFile(e.target.files)} />
              <strong>{ws.uploadPending ? texts.uploading : texts.dropJson}</strong>
              <small>{dataset.sourcePath ? texts.currentSource(dataset.sourcePath) : texts.storedHint}</small>
            </label>
            <Field label={uploadFolder[0]}>
              {(control) => <input {...control} placeholder={uploadFolder[1]} value={ws.uploadFolder} onChange={(e) => actions.setUploadFolder(e.target.value)} />}
            </Field>
            {dataset.error && <Notice danger>{dataset.error}</Notice>}
            {(dataset.sourcePath || dataset.dataset) && (
              <KeyValueList
                className="dataset-summary"
                items={[
                  { key: 'source', label: texts.source, value: dataset.sourceName || texts.loadedFile },
                  { key: 'frequencies', label: texts.frequencies, value: count(dataset.dataset?.frequencies) },
                  { key: 'microphones', label: texts.microphones, value: count(dataset.dataset?.coordinates) },
                  { key: 'vertices', label: texts.surfaceVertices, value: count(dataset.dataset?.surfaceVertices) },
                ]}
              />
            )}
            <Field label={texts.searchFiles[0]}>
              {(control) => <input {...control} placeholder={texts.searchFiles[1]} value={selection.fileSearch} onChange={(e) => actions.setFileSearch(e.target.value)} />}
            </Field>
            {ws.filteredFiles.length === 0 ? (
              <EmptyState title={texts.noJsonFiles} />
            ) : (
              <ul className="file-list">
                {ws.filteredFiles.map((file) => {
                  const loading = dataset.loadingPath === file.path;
                  return (
                    <li key={file.path} className={file.path === dataset.sourcePath ? 'is-current' : undefined}>
                      <Button variant="quiet" disabled={loading} onClick={() => void actions.loadStoredSource(file)}>
                        <strong>{file.name}</strong> <small>{file.folder ?? ''}</small> <small>{formatBytes(file.size ?? 0)}</small>{' '}
                        <small>{loading ? texts.loading : formatDate(file.modifiedAt ?? null)}</small>
                      </Button>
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
            <FileButton accept="image/*" disabled={!current} busy={ws.uploadPending} onFile={(file) => void actions.uploadPhoto(file)}>
              {!current ? texts.createFirst : ws.uploadPending ? texts.uploadingPhoto : texts.uploadPhoto}
            </FileButton>
            {ws.images.length === 0 ? (
              <EmptyState title={texts.noPhotos} />
            ) : (
              <ul className="photo-files">
                {ws.images.map((file) => (
                  <li key={file.path}>
                    <Checkbox
                      label={file.name}
                      disabled={!current}
                      checked={selection.selectedPhotoPaths.includes(file.path)}
                      onChecked={(on) => void actions.togglePhoto(file.path, on)}
                    />
                    <small>
                      {file.folder ?? ''} | {formatBytes(file.size ?? 0)} | {formatDate(file.modifiedAt ?? null)}
                    </small>
                    <Button size="small" busy={ws.deletingPhotoPath === file.path} busyLabel={texts.removing} onClick={() => void actions.deletePhoto(file.path)}>
                      {texts.remove}
                    </Button>
                  </li>
                ))}
              </ul>
            )}
            <ul className="photo-previews">
              {selection.selectedPhotoPaths.map((path) => (
                <li key={path}>
                  {ws.photoPreviews[path] ? <img src={ws.photoPreviews[path]} alt={path} /> : <span>{texts.loadingPreview}</span>}
                  <strong>{path.slice(path.lastIndexOf('/') + 1)}</strong>
                  <small>{path}</small>
                </li>
              ))}
            </ul>
          </div>
        )}
      </Card>
    </>
  );
}
