import type { ReactNode } from 'react';
import { RenameProjectForm } from '../../ui/projectTree/RenameProjectForm';
import { mayManage, type TreeNode } from '../../ui/projectTree/tree';
import { ProjectMenuButton, ProjectToggle } from '../../ui/projectTree/TreeRowParts';
import type { useTreeView } from '../../ui/projectTree/useTreeView';
import type { CloudProject, WorkspaceRow } from '../../workspace/types';
import { ProjectMenu } from './ProjectMenu';
import type { ProjectSidebarProps } from './ProjectSidebar';
import { texts } from './texts';
import type { useSidebarDrops } from './useSidebarDrops';

type Node = TreeNode<CloudProject, WorkspaceRow>;

// What every project node of the projects screen's sidebar shares.
export interface SidebarNodeContext {
  props: ProjectSidebarProps;
  view: ReturnType<typeof useTreeView>;
  drops: ReturnType<typeof useSidebarDrops>;
  menuId: number | null;
  setMenuId: (id: number | null) => void;
  renamingId: number | null;
  setRenamingId: (id: number | null) => void;
  row: (m: WorkspaceRow) => ReactNode;
}

// One project of the projects screen's tree (archived ones too) with its menu, measurements and children.
export function SidebarProjectNode({ node, depth, ctx }: { node: Node; depth: number; ctx: SidebarNodeContext }) {
  const { props, drops } = ctx;
  const p = node.project;
  const pending = props.projectActionPendingId === p.id;
  const open = ctx.view.isExpanded(p.id);
  const manage = mayManage(p);
  const mark = `project-${p.id}`;
  const draggable = manage && !pending && props.movingProjectId === null && ctx.renamingId !== p.id;
  const deleteBlocked = !manage || (p.measurementCount ?? 0) > 0 || node.children.length > 0;
  const fromMenu = (action: () => void) => () => (ctx.setMenuId(null), action());
  return (
    <li
      className={`tree-project${drops.dropTarget === mark ? ' is-drop-target' : ''}`}
      style={{ marginLeft: `${depth * 0.9}rem` }}
      data-project-id={p.id}
      {...drops.target(p.id, mark)}
    >
      <div
        className="tree-project-header"
        draggable={draggable}
        onDragStart={(event) => (draggable ? drops.startProjectDrag(event, p) : event.preventDefault())}
        onDragEnd={drops.endDrag}
      >
        <ProjectToggle project={p} open={open} onToggle={() => ctx.view.toggle(node)} />
        {p.archivedAt && <span className="chip">{texts.archivedChip}</span>}
        {p.shared && <span className="chip">{texts.sharedChip}</span>}
        <ProjectMenuButton project={p} onClick={() => ctx.setMenuId(ctx.menuId === p.id ? null : p.id)} />
      </div>
      {ctx.menuId === p.id && (
        <ProjectMenu
          project={p}
          manage={manage}
          pending={pending}
          deleteBlocked={deleteBlocked}
          onRename={fromMenu(() => ctx.setRenamingId(p.id))}
          onArchive={fromMenu(() => props.onArchiveProject(p.id))}
          onUnarchive={fromMenu(() => props.onUnarchiveProject(p.id))}
          onDelete={fromMenu(() => props.onDeleteProject(p.id))}
        />
      )}
      {ctx.renamingId === p.id && (
        <RenameProjectForm name={p.name} pending={pending} onRename={(name) => props.onRenameProject(p, name)} onClose={() => ctx.setRenamingId(null)} />
      )}
      {open && (
        <>
          {node.measurements.length > 0 ? (
            <ul className="tree-measurements">{node.measurements.map(ctx.row)}</ul>
          ) : node.children.length === 0 ? (
            <p className="hint">{p.archivedAt ? texts.archivedHint : texts.emptyProjectHint}</p>
          ) : null}
          {node.children.length > 0 && (
            <ul className="tree-children">
              {node.children.map((child) => (
                <SidebarProjectNode key={child.project.id} node={child} depth={1} ctx={ctx} />
              ))}
            </ul>
          )}
        </>
      )}
    </li>
  );
}
