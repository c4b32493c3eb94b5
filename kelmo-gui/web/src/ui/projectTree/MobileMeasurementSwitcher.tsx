import { useState } from 'react';
import { formatDay } from '../format';
import { buildTree, flatten, mobileRowLimit, mobileRows, rowKey, type TreeMeasurement, type TreeNode, type TreeProject } from './tree';
import { Select } from '../Select';

interface Props {
  projects: TreeProject[];
  measurements: TreeMeasurement[];
  selectedMeasurementId: number | null;
  onSelectMeasurement: (id: number) => void;
  statusLabel?: (measurement: TreeMeasurement) => string | null;
}

const countBelow = (node: TreeNode): number => node.measurements.length + node.children.reduce((n, c) => n + countBelow(c), 0);

// The narrow windows' measurement list (inside a MobileSheet): a project choice, a search, at most 300 rows.
// Unlike the tree it includes archived projects.
export function MobileMeasurementSwitcher(props: Props) {
  const [choice, setChoice] = useState<'all' | 'unsorted' | number>('all');
  const [search, setSearch] = useState('');
  const tree = buildTree(props.projects, props.measurements);
  const known = new Set(props.projects.map((p) => p.id));
  const unsortedCount = props.measurements.filter((m) => m.projectId == null || !known.has(m.projectId)).length;
  const { shown, total } = mobileRows(props.measurements, props.projects, choice, search);
  const nameOf = (m: TreeMeasurement) => props.projects.find((p) => p.id === m.projectId)?.name ?? m.projectName ?? 'Unsorted';

  return (
    <div className="mobile-switcher">
      <label>
        Project
        <Select
          value={String(choice)}
          onChange={(e) => setChoice(e.target.value === 'all' || e.target.value === 'unsorted' ? e.target.value : Number(e.target.value))}
        >
          <option value="all">All projects ({props.measurements.length})</option>
          <option value="unsorted">Unsorted ({unsortedCount})</option>
          {flatten(tree.roots).map(({ node, depth }) => (
            <option key={node.project.id} value={String(node.project.id)}>
              {depth > 0 ? `${'--'.repeat(depth)} ` : ''}
              {node.project.name} ({countBelow(node)})
            </option>
          ))}
        </Select>
      </label>
      <label>
        Search measurements
        <input placeholder="File, material, location..." value={search} onChange={(e) => setSearch(e.target.value)} />
      </label>
      <p>
        Showing {shown.length} of {total} measurement(s)
        {total > mobileRowLimit ? '. Narrow by project or search for more.' : ''}
      </p>
      {shown.length === 0 ? (
        <p className="hint">No measurements match this search.</p>
      ) : (
        <ul className="mobile-rows">
          {shown.map((m) => (
            <li key={rowKey(m)} className={m.id === props.selectedMeasurementId ? 'is-selected' : undefined}>
              <button type="button" onClick={() => props.onSelectMeasurement(m.id)}>
                <strong>{m.title}</strong> <small>{formatDay(m.measuredAt || m.createdAt)}</small> <small>{nameOf(m)}</small>{' '}
                {props.statusLabel?.(m) && <span className="chip">{props.statusLabel(m)}</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
