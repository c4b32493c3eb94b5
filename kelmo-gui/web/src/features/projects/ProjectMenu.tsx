import { Button } from '../../ui/Button';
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
      <Button variant="quiet" role="menuitem" disabled={!manage || pending} onClick={on.onRename}>
        {manage ? texts.renameProject : texts.renameRequiresManager}
      </Button>
      <Button variant="quiet" role="menuitem" disabled={!manage || pending} onClick={project.archivedAt ? on.onUnarchive : on.onArchive}>
        {project.archivedAt ? texts.unarchiveProject : texts.archiveProject}
      </Button>
      <Button
        variant="quiet"
        role="menuitem"
        disabled={deleteBlocked || pending}
        title={deleteBlocked ? texts.deleteBlockedTitle : undefined}
        onClick={on.onDelete}
      >
        {deleteBlocked ? texts.deleteBlocked : texts.deleteProject}
      </Button>
    </div>
  );
}
