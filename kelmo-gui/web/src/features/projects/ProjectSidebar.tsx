import type { ProjectMenuArgs } from '../../ui/projectTree/ProjectTreeNode';
import { ProjectTree, type ProjectTreeLayout, type ProjectTreeTexts } from '../../ui/projectTree/ProjectTree';
import type { ProjectTreeProps } from '../../ui/projectTree/treeProps';
import type { CloudProject, WorkspaceRow } from '../../workspace/types';
import { ProjectMenu } from './ProjectMenu';
import { texts } from './texts';
import { useSidebarDrops } from './useSidebarDrops';

export interface ProjectSidebarProps extends ProjectTreeProps<CloudProject, WorkspaceRow> {
  onArchiveProject: (id: number) => void;
  onUnarchiveProject: (id: number) => void;
  onDeleteProject: (id: number) => void;
}

const treeTexts: ProjectTreeTexts = {
  title: texts.sidebarTitle,
  projects: texts.activeProjects,
  collapse: texts.collapseActive,
  expand: texts.expandActive,
  emptyHint: texts.emptyProjectHint,
  unsortedEmpty: texts.unsortedEmpty,
  nothingYet: texts.nothingYet,
  bulkTarget: texts.project,
};

const layout: ProjectTreeLayout = {
  className: 'project-sidebar',
  scrollArea: true,
  markSelectedProject: false,
  foldButton: 'icon',
  archived: { title: texts.archivedProjects, chip: texts.archivedChip, hint: texts.archivedHint },
};

// The projects screen's own sidebar: the tree with archived projects, the project menu, bulk move, filters and
// the web view's drag-and-drop with typed data. Every change goes out through the callbacks.
export function ProjectSidebar(props: ProjectSidebarProps) {
  const drag = useSidebarDrops(props);
  const menu = (p: CloudProject, { manage, pending, deleteBlocked, fromMenu, startRename }: ProjectMenuArgs) => (
    <ProjectMenu
      project={p}
      manage={manage}
      pending={pending}
      deleteBlocked={deleteBlocked}
      onRename={fromMenu(startRename)}
      onArchive={fromMenu(() => props.onArchiveProject(p.id))}
      onUnarchive={fromMenu(() => props.onUnarchiveProject(p.id))}
      onDelete={fromMenu(() => props.onDeleteProject(p.id))}
    />
  );
  return <ProjectTree {...props} texts={treeTexts} layout={layout} drag={drag} menu={menu} />;
}
