import type { ReactNode } from 'react';
import type { usePressToDrag } from '../internalDrag';
import { organizerTexts as texts } from './organizerTexts';
import { RenameProjectForm } from './RenameProjectForm';
import { holdsMeasurement, mayManage, type TreeMeasurement, type TreeNode, type TreeProject } from './tree';
import { ProjectMenuButton, ProjectToggle } from './TreeRowParts';
import type { useOrganizerDrops } from './useOrganizerDrops';
import type { useTreeView } from './useTreeView';

// What every project node of the organizer shares: the tree's view, the open menu and rename form, and the
// drag and drop wiring.
export interface OrganizerNodeContext {
  view: ReturnType<typeof useTreeView>;
  drops: ReturnType<typeof useOrganizerDrops>;
  press: ReturnType<typeof usePressToDrag>;
  // A project header may start a drag (managed, nothing else running, no form open on it).
  dragAllowed: boolean;
  pendingId: number | null;
  menuId: number | null;
  setMenuId: (id: number | null) => void;
  renamingId: number | null;
  setRenamingId: (id: number | null) => void;
  onRenameProject: (project: TreeProject, name: string) => void;
  row: (m: TreeMeasurement) => ReactNode;
  selectedMeasurementId: number | null;
}

// One project of the organizer's tree with its menu (rename only), its measurements and its children.
export function OrganizerProjectNode({ node, depth, ctx }: { node: TreeNode; depth: number; ctx: OrganizerNodeContext }) {
  const p = node.project;
  const manage = mayManage(p);
  const pending = ctx.pendingId === p.id;
  const open = ctx.view.isExpanded(p.id);
  const canDrag = manage && ctx.dragAllowed && ctx.renamingId !== p.id && !pending;
  return (
    <li
      className={`tree-project${holdsMeasurement(node, ctx.selectedMeasurementId) ? ' is-active' : ''}${ctx.drops.isHovered(p.id) ? ' is-drop-target' : ''}`}
      style={{ marginLeft: `${depth ? 0.9 : 0}rem` }}
      data-project-id={p.id}
      {...ctx.drops.dropProps(p.id)}
    >
      <div className="tree-project-header" onPointerDown={(e) => canDrag && ctx.press(e, () => ({ kind: 'project', projectId: p.id }), p.name)}>
        <ProjectToggle project={p} open={open} onToggle={() => ctx.view.toggle(node)} />
        {p.shared && <span className="chip">{texts.sharedChip}</span>}
        <ProjectMenuButton project={p} onClick={() => ctx.setMenuId(ctx.menuId === p.id ? null : p.id)} />
      </div>
      {ctx.menuId === p.id && (
        <div role="menu" className="tree-menu">
          <button type="button" role="menuitem" disabled={!manage} onClick={() => (ctx.setMenuId(null), ctx.setRenamingId(p.id))}>
            {manage ? texts.renameProject : texts.renameRequiresManager}
          </button>
        </div>
      )}
      {ctx.renamingId === p.id && (
        <RenameProjectForm name={p.name} pending={pending} onRename={(name) => ctx.onRenameProject(p, name)} onClose={() => ctx.setRenamingId(null)} />
      )}
      {open && (
        <>
          {node.measurements.length > 0 && <ul className="tree-measurements">{node.measurements.map(ctx.row)}</ul>}
          {node.measurements.length === 0 && node.children.length === 0 && <p className="hint">{texts.emptyHint}</p>}
          {node.children.length > 0 && (
            <ul className="tree-children">
              {node.children.map((c) => (
                <OrganizerProjectNode key={c.project.id} node={c} depth={depth + 1} ctx={ctx} />
              ))}
            </ul>
          )}
        </>
      )}
    </li>
  );
}
