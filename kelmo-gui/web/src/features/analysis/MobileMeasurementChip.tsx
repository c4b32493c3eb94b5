import { useState, type ReactNode } from 'react';
import { formatDay } from '../../ui/format';
import { MobileSheet } from '../../ui/MobileSheet';
import { MobileMeasurementSwitcher } from '../../ui/projectTree/MobileMeasurementSwitcher';
import { useWorkspace } from '../../workspace/WorkspaceProvider';
import { texts } from './texts';

// Narrow windows: the chosen measurement as a chip that opens the switcher, with the organizer folded below.
export function MobileMeasurementChip({ organizer }: { organizer?: ReactNode }) {
  const ws = useWorkspace();
  const [open, setOpen] = useState(false);
  const selected = ws.currentMeasurement;
  const projectName = selected
    ? (ws.projects?.find((p) => p.id === selected.projectId)?.name ?? selected.projectName ?? texts.unsorted)
    : null;
  const subtitle = selected ? `${projectName} · ${formatDay(selected.measuredAt)}` : texts.tapToChoose;
  return (
    <>
      <button type="button" className="measurement-chip" data-testid="measurement-chip" onClick={() => setOpen(true)}>
        <small>{texts.measurement}</small>
        <strong>{selected?.title ?? texts.chooseMeasurement}</strong>
        <small>{subtitle}</small>
      </button>
      {open && (
        <MobileSheet title={texts.chooseMeasurement} subtitle={texts.sheetSubtitle} onClose={() => setOpen(false)}>
          <MobileMeasurementSwitcher
            projects={ws.projects ?? []}
            measurements={ws.rows}
            selectedMeasurementId={ws.selectedMeasurementId}
            onSelectMeasurement={(id) => {
              ws.select(id);
              setOpen(false);
            }}
            statusLabel={(m) => (ws.standardResultFor(ws.rows.find((row) => row.id === m.id)) ? texts.analyzed : texts.noResult)}
          />
          {organizer && (
            <details>
              <summary>{texts.organize}</summary>
              {organizer}
            </details>
          )}
        </MobileSheet>
      )}
    </>
  );
}
