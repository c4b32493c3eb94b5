// Which measurements are selected and the record the editor holds: the draft is filled on selection, never
// from a poll; the data set loads with the selection, and a record selected before the list held it fills
// the fields the user left alone when it arrives.

import { useEffect, useRef, useState } from 'react';
import { touching, type Touched } from '../ui/keptEdits';
import { draftFromRow, draftWhenListed, emptyDraft, type Draft } from './draft';
import type { Notices } from './notices';
import type { Cloud } from './queries';
import { firstSelection, selectedIdsAfter } from './selection';
import type { StoredFile, WorkspaceRow } from './types';
import { useDatasets } from './useDatasets';

export interface SelectionInput {
  cloud: Cloud;
  token: string;
  notices: Notices;
  rows: WorkspaceRow[];
  cloudMeasurements: WorkspaceRow[] | undefined;
  files: StoredFile[];
  localPaths: ReadonlySet<string>;
  // Called when a selection also picks the measurement's job and result (the analysis screens' choice).
  onSelected?: (row: WorkspaceRow | null) => void;
}

export function useMeasurementSelection(input: SelectionInput) {
  const { token, notices } = input;
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [selectedIds, setSelectedIds] = useState<number[]>([]);
  const [draft, setDraft] = useState<Draft>(emptyDraft);
  // The fields the user changed since the draft was filled: only an edited draft is autosaved.
  const [touched, setTouched] = useState<Touched<Draft>>(new Set());
  const edited = touched.size > 0;
  // A measurement selected before the list held its record: the record fills the draft when it arrives.
  const awaited = useRef<number | null>(null);
  const [photoPaths, setPhotoPaths] = useState<string[]>([]);
  const datasets = useDatasets(input.cloud, input.localPaths);
  const firstDone = useRef(false);

  const rowOf = (id: number | null) => (id === null ? undefined : input.rows.find((row) => row.id === id));
  const listedCloud = input.cloudMeasurements?.find((row) => row.id === selectedId && row.id > 0);

  // The editor shows `row`: the draft `toDraft` makes of the one held, the photos and the data set.
  function show(row: WorkspaceRow, toDraft: (held: Draft) => Draft) {
    setDraft(toDraft);
    setPhotoPaths((row.photos ?? []).map((photo) => photo.filePath));
    input.onSelected?.(row);
    const path = row.sourceDataPath ?? null;
    const needsLoad = datasets.fillFrom(path);
    if (path && needsLoad && (token !== '' || row.id < 0)) {
      const stored = input.files.find((file) => file.path === path);
      void datasets.load(path, stored?.name ?? path.slice(path.lastIndexOf('/') + 1), row.id);
    }
  }

  function fill(row: WorkspaceRow | null) {
    setTouched(new Set());
    awaited.current = null;
    if (!row) {
      datasets.fillFrom(null);
      setDraft(emptyDraft);
      setPhotoPaths([]);
      input.onSelected?.(null);
      return;
    }
    show(row, () => draftFromRow(row));
  }

  function select(id: number | null, options: { append?: boolean } = {}) {
    if (id === null) firstDone.current = true;
    setSelectedIds((current) => selectedIdsAfter(current, id, options.append ?? false));
    setSelectedId(id);
    const row = rowOf(id) ?? null;
    fill(row);
    if (id !== null && !row) awaited.current = id;
  }

  // A record saved or made here becomes the one selection; no first selection is made after it.
  function settleOn(id: number) {
    firstDone.current = true;
    setSelectedId(id);
    setSelectedIds([id]);
  }

  // The editor takes `row` as it is, without the first selection's or the awaited record's fill.
  function holdRecord(row: WorkspaceRow) {
    settleOn(row.id);
    setTouched(new Set());
    awaited.current = null;
    setDraft(draftFromRow(row));
    setPhotoPaths([]);
  }

  // The awaited record arrived: it fills the fields the user left alone (the edits stay, and stay unsaved).
  useEffect(() => {
    const id = awaited.current;
    const row = id === null || id !== selectedId ? undefined : rowOf(id);
    if (!row) return;
    awaited.current = null;
    show(row, (held) => draftWhenListed(row, held, touched));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the awaited record comes with new rows; a new selection or edit alone must not fill the fields again
  }, [input.rows]);

  // The first measurement is selected once, when the list first arrives, unless the user has begun a new
  // record meanwhile (its fields keep what was typed).
  useEffect(() => {
    const first = firstSelection(input.cloudMeasurements, selectedId, firstDone.current || edited);
    if (input.cloudMeasurements) firstDone.current = true;
    if (first !== null) select(first);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the first selection is made once, when the list arrives; a later selection or edit must not make it again
  }, [input.cloudMeasurements]);

  function startNew() {
    firstDone.current = true;
    setSelectedId(null);
    setSelectedIds([]);
    fill(null);
    notices.set('workspace', '');
  }

  const changeDraft = (change: Partial<Draft>) => {
    setTouched((old) => touching(old, change));
    setDraft((old) => ({ ...old, ...change }));
  };

  return {
    selectedId,
    selectedIds,
    draft,
    edited,
    photoPaths,
    listedCloud,
    current: listedCloud ?? rowOf(selectedId) ?? null,
    datasets,
    rowOf,
    setDraft,
    setPhotoPaths,
    settleOn,
    select,
    startNew,
    changeDraft,
    // For actions that fill the editor themselves (records made from drops).
    selectRecord: holdRecord,
    // A pool entry just queued: its local row becomes the edited record and its result file is read from
    // this computer (a negative row id allows that).
    selectLocalRow: (row: WorkspaceRow) => {
      holdRecord(row);
      const path = row.sourceDataPath ?? null;
      if (path && datasets.fillFrom(path)) void datasets.load(path, path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1), row.id);
    },
  };
}

export type MeasurementSelection = ReturnType<typeof useMeasurementSelection>;
