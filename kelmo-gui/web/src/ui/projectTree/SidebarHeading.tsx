import { sidebarTexts as texts } from './sidebarTexts';

interface Props {
  title: string;
  selectedCount: number;
  newProjectDisabled: boolean;
  onNewProject: () => void;
  onOpenBulk: () => void;
  onClearSelection: () => void;
}

// A sidebar's title row: "New project", the bulk move of the selection, and "Clear" for a multiple selection.
export function SidebarHeading(props: Props) {
  const n = props.selectedCount;
  return (
    <div className="sidebar-heading">
      <h3>{props.title}</h3>
      <button type="button" disabled={props.newProjectDisabled} onClick={props.onNewProject}>
        {texts.newProject}
      </button>
      <button type="button" disabled={n === 0} onClick={props.onOpenBulk}>
        {n >= 2 ? texts.moveN(n) : texts.selectAndMove}
      </button>
      {n >= 2 && (
        <button type="button" onClick={props.onClearSelection}>
          {texts.clear}
        </button>
      )}
    </div>
  );
}
