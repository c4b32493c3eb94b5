import { texts } from './texts';
import { Select } from '../../ui/Select';

export interface PoolTargetProject {
  id: number;
  name: string;
  archivedAt?: string | null;
  myProjectRole?: string | null;
}

// A pool entry's project without a drag (narrow windows, keyboard): choosing a project queues the entry for
// it, as a drop onto the project in the sidebar does.
export function MoveToProject(props: {
  name: string;
  projects: readonly PoolTargetProject[];
  disabled: boolean;
  onMove: (projectId: number) => void;
}) {
  const choices = props.projects
    .filter((p) => !p.archivedAt && p.myProjectRole !== 'VIEWER')
    .slice()
    .sort((a, b) => a.name.localeCompare(b.name));
  if (choices.length === 0) return null;
  return (
    <Select
      className="pool-move"
      aria-label={texts.moveToProject(props.name)}
      value=""
      disabled={props.disabled}
      onChange={(event) => event.target.value !== '' && props.onMove(Number(event.target.value))}
    >
      <option value="">{texts.moveToProjectChoice}</option>
      {choices.map((p) => (
        <option key={p.id} value={p.id}>
          {p.name}
        </option>
      ))}
    </Select>
  );
}
