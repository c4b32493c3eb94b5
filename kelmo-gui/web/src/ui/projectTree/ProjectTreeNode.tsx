import type { ReactNode } from 'react';
import type { TreeDragPath } from './dragPath';
import { RenameProjectForm } from './RenameProjectForm';
import { sidebarTexts as texts } from './sidebarTexts';
import { holdsMeasurement, mayManage, type TreeMeasurement, type TreeNode, type TreeProject } from './tree';
import { ProjectMenuButton, ProjectToggle } from './TreeRowParts';
import type { useTreeView } from './useTreeView';

// What a place's project menu is given: `fromMenu` closes the menu before the action runs.
export interface ProjectMenuArgs {
  manage: boolean;
  pending: boolean;
  // Delete is offered only for an empty project without children.
  deleteBlocked: boolean;
  fromMenu: (action: () => void) => () => void;
  startRename: () => void;
}
export type ProjectMenuRenderer<P extends TreeProject> = (project: P, args: ProjectMenuArgs) => ReactNode;

// What every project node of a tree shares.
export interface TreeNodeContext<P extends TreeProject, M extends TreeMeasurement> {
  view: ReturnType<typeof useTreeView>;
  drag: TreeDragPath<P, M>;
  menu: ProjectMenuRenderer<P>;
  menuId: number | null;
  setMenuId: (id: number | null) => void;
  renamingId: number | null;
  setRenamingId: (id: number | null) => void;
  creating: boolean;
  row: (m: M) => ReactNode;
  onRenameProject: (project: P, name: string) => void;
  pendingId: number | null;
  movingProjectId: number | null;
  // The measurement whose project is marked; null marks none.
  activeMeasurementId: number | null;
  emptyHint: string;
  archived?: { chip: string; hint: string };
}

// One project of a tree with its menu, its rename form, its measurements and its children.
export function ProjectTreeNode<P extends TreeProject, M extends TreeMeasurement>({ node, depth, ctx }: { node: TreeNode<P, M>; depth: number; ctx: TreeNodeContext<P, M> }) {
  const p = node.project;
  const manage = mayManage(p);
  const pending = ctx.pendingId === p.id;
  const open = ctx.view.isExpanded(p.id);
  const movable = manage && !pending && ctx.movingProjectId === null && ctx.renamingId !== p.id;
  const target = ctx.drag.project(p);
  const marked = ctx.activeMeasurementId !== null && holdsMeasurement(node, ctx.activeMeasurementId);
  const menuArgs: ProjectMenuArgs = {
    manage,
    pending,
    deleteBlocked: !manage || (p.measurementCount ?? 0) > 0 || node.children.length > 0,
    fromMenu: (action) => () => (ctx.setMenuId(null), action()),
    startRename: () => ctx.setRenamingId(p.id),
  };
  return (
    <li
      className={`tree-project${marked ? ' is-active' : ''}${target.highlighted ? ' is-drop-target' : ''}`}
      style={{ marginLeft: `${depth ? 0.9 : 0}rem` }}
      data-project-id={p.id}
      {...target.props}
    >
      <div className="tree-project-header" {...ctx.drag.projectHeader(p, movable, ctx.creating)}>
        <ProjectToggle project={p} open={open} onToggle={() => ctx.view.toggle(node)} />
        {p.archivedAt && ctx.archived && <span className="chip">{ctx.archived.chip}</span>}
        {p.shared && <span className="chip">{texts.sharedChip}</span>}
        <ProjectMenuButton project={p} onClick={() => ctx.setMenuId(ctx.menuId === p.id ? null : p.id)} />
      </div>
      {ctx.menuId === p.id && ctx.menu(p, menuArgs)}
      {ctx.renamingId === p.id && (
        <RenameProjectForm name={p.name} pending={pending} onRename={(name) => ctx.onRenameProject(p, name)} onClose={() => ctx.setRenamingId(null)} />
      )}
      {open && (
        <>
          {node.measurements.length > 0 ? (
            <ul className="tree-measurements">{node.measurements.map(ctx.row)}</ul>
          ) : node.children.length === 0 ? (
            <p className="hint">{p.archivedAt && ctx.archived ? ctx.archived.hint : ctx.emptyHint}</p>
          ) : null}
          {node.children.length > 0 && (
            <ul className="tree-children">
              {node.children.map((child) => (
                <ProjectTreeNode key={child.project.id} node={child} depth={depth + 1} ctx={ctx} />
              ))}
            </ul>
          )}
        </>
      )}
    </li>
  );
}
