import { useState } from 'react';
import { formatDay } from '../ui/format';
import { MobileSheet } from '../ui/MobileSheet';
import { MobileMeasurementSwitcher } from '../ui/projectTree/MobileMeasurementSwitcher';
import type { TreeMeasurement } from '../ui/projectTree/tree';
import type { WorkspaceRow } from '../workspace/types';
import { useWorkspaceActions, useWorkspaceRecords, useWorkspaceSelection } from '../workspace/WorkspaceProvider';
import { texts } from './texts';
import { WorkspaceOrganizer } from './WorkspaceOrganizer';

// On narrow windows the measurement and analysis tabs choose their measurement here instead of in the sidebar:
// a chip naming the selected one opens a sheet with the searchable list and, folded, the organizer. Choosing
// closes the sheet unless the choice was added to a multiple selection.
export function WorkspaceMeasurementChooser({ tab }: { tab: 'measurement' | 'analysis' }) {
  const ws = useWorkspaceRecords();
  const selection = useWorkspaceSelection();
  const actions = useWorkspaceActions();
  const [open, setOpen] = useState(false);
  const selected = ws.rows.find((row) => row.id === selection.selectedMeasurementId) ?? null;
  const projectName = (row: WorkspaceRow) =>
    ws.projects?.find((p) => p.id === row.projectId)?.name ?? row.projectName ?? 'Unsorted';
  const subtitle = selected ? `${projectName(selected)} · ${formatDay(selected.measuredAt || selected.createdAt)}` : texts.chooser.tapToChoose;
  // Only the analysis tab says whether a measurement has a result.
  const statusLabel =
    tab === 'analysis'
      ? (m: TreeMeasurement) =>
          ws.standardResultFor(ws.rows.find((row) => row.id === m.id)) ? texts.chooser.analyzed : texts.chooser.noResult
      : undefined;

  return (
    <>
      <button type="button" className="measurement-chip" data-testid="measurement-chip" onClick={() => setOpen(true)}>
        <small>{texts.chooser.chip}</small>
        <strong>{selected?.title || texts.chooser.choose}</strong>
        <small>{subtitle}</small>
      </button>
      {open && (
        <MobileSheet title={texts.chooser.choose} subtitle={texts.chooser.sheetSubtitle} onClose={() => setOpen(false)}>
          <MobileMeasurementSwitcher
            projects={ws.projects ?? []}
            measurements={ws.rows}
            selectedMeasurementId={selection.selectedMeasurementId}
            onSelectMeasurement={(id) => (actions.select(id, { append: false }), setOpen(false))}
            statusLabel={statusLabel}
          />
          <details>
            <summary>{texts.chooser.organize}</summary>
            <WorkspaceOrganizer tab={tab} onSelected={({ append }) => append || setOpen(false)} />
          </details>
        </MobileSheet>
      )}
    </>
  );
}
