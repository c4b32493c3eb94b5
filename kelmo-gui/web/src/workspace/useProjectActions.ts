// Project and sharing actions: each sends its request, marks the listed entries stale and puts its text in
// the workspace notice; a failure puts the error text there and leaves the caches as they were.

import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { errorText } from '../cloud/errors';
import { markStale } from './cacheUpdates';
import type { Notices } from './notices';
import { workspaceKeys, type Cloud } from './queries';
import { workspaceTexts as t } from './texts';
import type { CloudProject, ProjectMember } from './types';

export function useProjectActions(cloud: Cloud, token: string, notices: Notices, projects: CloudProject[] | undefined) {
  const client = useQueryClient();
  const [createPending, setCreatePending] = useState(false);
  const [actionPendingId, setActionPendingId] = useState<number | null>(null);
  const [movingProjectId, setMovingProjectId] = useState<number | null>(null);
  const [sharingPending, setSharingPending] = useState(false);
  const nameOf = (id: number) => projects?.find((p) => p.id === id)?.name ?? '';

  async function run(
    work: () => Promise<unknown>,
    text: (answer: unknown) => string,
    stale: Array<readonly unknown[]>,
    pending: { set: (on: boolean) => void },
  ) {
    pending.set(true);
    try {
      const answer = await work();
      markStale(client, workspaceKeys.projects(token), ...stale);
      notices.set('workspace', text(answer));
      return true;
    } catch (error) {
      notices.set('workspace', errorText(error));
      return false;
    } finally {
      pending.set(false);
    }
  }
  const onProject = (id: number) => ({ set: (on: boolean) => setActionPendingId(on ? id : null) });
  const measurementsKey = workspaceKeys.measurements(token);
  const membersKey = (id: number) => workspaceKeys.projectMembers(token, id);

  return {
    records: {
      createProjectPending: createPending,
      projectActionPendingId: actionPendingId,
      movingProjectId,
      projectSharingPending: sharingPending,
    },
    actions: {
      createProject: (name: string) =>
        run(() => cloud.projects.createProject(name), () => t.projectCreated(name), [], { set: setCreatePending }),
      renameProject: (project: CloudProject, name: string) =>
        run(
          () =>
            cloud.projects.updateProject(project.id, {
              name,
              description: project.description ?? null,
              customerName: project.customerName ?? null,
              siteName: project.siteName ?? null,
              notes: project.notes ?? null,
              parentProjectId: project.parentProjectId ?? null,
            }),
          () => t.projectRenamed(name),
          [measurementsKey],
          onProject(project.id),
        ),
      archiveProject: (id: number) =>
        run(() => cloud.projects.archiveProject(id), () => t.projectArchived(nameOf(id)), [], onProject(id)),
      unarchiveProject: (id: number) =>
        run(() => cloud.projects.unarchiveProject(id), () => t.projectUnarchived(nameOf(id)), [], onProject(id)),
      deleteProject: (id: number) => {
        const name = nameOf(id);
        return run(() => cloud.projects.deleteProject(id), () => t.projectDeleted(name || null), [measurementsKey], onProject(id));
      },
      moveProject: (id: number, parentId: number | null) =>
        run(
          () => cloud.projects.setProjectParent(id, parentId),
          () => t.projectMoved(nameOf(id), parentId === null),
          [measurementsKey],
          { set: (on) => setMovingProjectId(on ? id : null) },
        ),
      addMember: (projectId: number, username: string, role: string) =>
        run(() => cloud.projects.addProjectMember(projectId, username, role), () => t.memberUpdated(username), [membersKey(projectId)], {
          set: setSharingPending,
        }),
      changeMember: (projectId: number, member: ProjectMember, role: string) =>
        run(
          () => cloud.projects.changeProjectMember(projectId, member.userId, role),
          () => t.memberChanged(member.username, role),
          [membersKey(projectId)],
          { set: setSharingPending },
        ),
      removeMember: (projectId: number, member: ProjectMember) =>
        run(() => cloud.projects.removeProjectMember(projectId, member.userId), () => t.memberRemoved, [membersKey(projectId)], {
          set: setSharingPending,
        }),
    },
  };
}
