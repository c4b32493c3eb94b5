import type { CloudProject } from '../../workspace/types';
import { texts } from './texts';

interface Props {
  project: CloudProject;
  manage: boolean;
  pending: boolean;
  // Delete is offered only for an empty project without children.
  deleteBlocked: boolean;
  onRename: () => void;
  onArchive: () => void;
  onUnarchive: () => void;
  onDelete: () => void;
}

// A project's menu on the projects screen: rename, archive or unarchive, delete.
export function ProjectMenu({ project, manage, pending, deleteBlocked, ...on }: Props) {
  return (
    <div role="menu" className="tree-menu">
      <button type="button" role="menuitem" disabled={!manage || pending} onClick={on.onRename}>
        {manage ? texts.renameProject : texts.renameRequiresManager}
      </button>
      <button type="button" role="menuitem" disabled={!manage || pending} onClick={project.archivedAt ? on.onUnarchive : on.onArchive}>
        {project.archivedAt ? texts.unarchiveProject : texts.archiveProject}
      </button>
      <button
        type="button"
        role="menuitem"
        disabled={deleteBlocked || pending}
        title={deleteBlocked ? texts.deleteBlockedTitle : undefined}
        onClick={on.onDelete}
      >
        {deleteBlocked ? texts.deleteBlocked : texts.deleteProject}
      </button>
    </div>
  );
}
