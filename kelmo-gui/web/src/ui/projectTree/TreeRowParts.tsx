import type { ReactNode } from 'react';
import { IconButton } from '../Button';
import { formatDay } from '../format';
import { organizerTexts } from './organizerTexts';
import { sidebarTexts as texts } from './sidebarTexts';
import { roleOf, timeOf, type TreeMeasurement, type TreeProject } from './tree';

const appending = (e: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }) => e.shiftKey || e.ctrlKey || e.metaKey;

// What a measurement row of either sidebar shows: the title (a click selects; Shift, Ctrl or Cmd adds to the
// selection), its sync state and an optional action of the sidebar beside it, the photo count and the date.
export function MeasurementRowContent(props: {
  measurement: TreeMeasurement;
  onSelect: (id: number, options: { append: boolean }) => void;
  action?: ReactNode;
  // Where the measurement stands on its way to the cloud, when it came from this computer.
  status?: ReactNode;
}) {
  const m = props.measurement;
  return (
    <>
      <button type="button" className="tree-title" title={m.title} onClick={(e) => props.onSelect(m.id, { append: appending(e) })}>
        {m.title}
      </button>
      {props.status}
      {props.action}
      {(m.photos?.length ?? 0) > 0 && <small>{texts.photos(m.photos!.length)}</small>}
      <small>{formatDay(timeOf(m) || m.createdAt)}</small>
    </>
  );
}

// A project header's expand button: name, measurement count and, for a shared project, the user's role.
export function ProjectToggle({ project: p, open, onToggle }: { project: TreeProject; open: boolean; onToggle: () => void }) {
  return (
    <button type="button" className="tree-toggle" aria-expanded={open} title={p.name} onClick={onToggle}>
      <strong>{p.name}</strong>
      <small>
        {texts.measurementCount(p.measurementCount ?? 0)}
        {p.shared ? texts.sharedRole(roleOf(p)) : ''}
      </small>
      <span aria-hidden="true">{open ? '-' : '+'}</span>
    </button>
  );
}

// The "Unsorted" bucket's button: the count, or shown of all while a filter is set.
export function UnsortedToggle(props: { open: boolean; filtered: boolean; shown: number; total: number; onToggle: () => void }) {
  return (
    <button type="button" className="tree-toggle" aria-expanded={props.open} onClick={props.onToggle}>
      <strong>{texts.unsorted}</strong>
      <small>{props.filtered ? texts.shownOfTotal(props.shown, props.total) : texts.measurementCount(props.total)}</small>
    </button>
  );
}

// The "⋯" button that opens a project's menu.
export function ProjectMenuButton({ project, onClick }: { project: TreeProject; onClick: () => void }) {
  return (
    <IconButton
      label={texts.actions(project.name)}
      icon="⋯"
      onClick={(e) => {
        // The sidebar closes an open menu on any click inside it: this press opens the next one instead.
        e.stopPropagation();
        onClick();
      }}
    />
  );
}


// A measurement row's compare toggle in the analysis tab; pressing it never starts a drag of the row.
export function CompareToggle(props: { compared: boolean; comparable: boolean; onToggle: (on: boolean) => void }) {
  const t = organizerTexts;
  const [label, title] = !props.comparable
    ? [t.noResult, t.noResultTitle]
    : props.compared
      ? [t.compared, t.removeFromCompare]
      : [t.compare, t.addToCompare];
  return (
    <button
      type="button"
      className={`tree-compare${props.compared ? ' is-active' : ''}`}
      aria-pressed={props.compared}
      title={title}
      disabled={!props.comparable}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={() => props.onToggle(!props.compared)}
    >
      {label}
    </button>
  );
}
