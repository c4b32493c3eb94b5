import { sidebarTexts as texts } from './sidebarTexts';
import { mayContribute, movableIds, type TreeMeasurement, type TreeProject } from './tree';
import { Select } from '../Select';

export const unsortedChoice = '__unsorted__';

interface Props {
  projects: TreeProject[];
  measurements: TreeMeasurement[];
  selectedIds: number[];
  moving: boolean;
  // The target choice's label for assistive technology (the two sidebars name it differently).
  targetLabel: string;
  target: string;
  onTarget: (choice: string) => void;
  onMove: (ids: number[], projectId: number | null) => void;
}

// Moves the selection to Unsorted or to an active project the user contributes to. Measurements already there
// (and local rows) are left out of the move.
export function BulkMovePanel(props: Props) {
  const choices = props.projects.filter((p) => !p.archivedAt && mayContribute(p)).sort((a, b) => a.name.localeCompare(b.name));
  const target = props.target === unsortedChoice ? null : (choices.find((p) => String(p.id) === props.target) ?? null);
  const ids = movableIds(props.selectedIds, target, props.measurements);
  return (
    <div className="bulk-panel">
      <strong>{texts.nSelected(props.selectedIds.length)}</strong>
      <p>{texts.bulkHint}</p>
      <Select aria-label={props.targetLabel} value={target ? props.target : unsortedChoice} onChange={(e) => props.onTarget(e.target.value)}>
        <option value={unsortedChoice}>{texts.unsorted}</option>
        {choices.map((p) => (
          <option key={p.id} value={String(p.id)}>
            {p.name}
          </option>
        ))}
      </Select>
      <button type="button" disabled={ids.length === 0 || props.moving} onClick={() => props.onMove(ids, target?.id ?? null)}>
        {props.moving ? texts.moving : texts.move}
      </button>
    </div>
  );
}
