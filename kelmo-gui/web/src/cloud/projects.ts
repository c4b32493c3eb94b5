// Projects, their nesting and their members.

import { requestJson } from './client';
import { del, patch, post, put, v1 } from './paths';

export interface ProjectEdit {
  name: string;
  description: string | null;
  customerName: string | null;
  siteName: string | null;
  notes: string | null;
  parentProjectId: number | null;
}

export const projects = {
  projects: (t: string, state?: string) => requestJson(v1('projects', { state }), {}, t),
  createProject: (t: string, name: string) => requestJson(v1('projects'), post({ name }), t),
  updateProject: (t: string, id: number, body: ProjectEdit) => requestJson(v1(`projects/${id}`), put(body), t),
  setProjectParent: (t: string, id: number, parentProjectId: number | null) =>
    requestJson(v1(`projects/${id}/parent`), patch({ parentProjectId }), t),
  archiveProject: (t: string, id: number) => requestJson(v1(`projects/${id}/archive`), patch(), t),
  unarchiveProject: (t: string, id: number) => requestJson(v1(`projects/${id}/unarchive`), patch(), t),
  deleteProject: (t: string, id: number) => requestJson(v1(`projects/${id}`), del, t),
  projectMembers: (t: string, id: number) => requestJson(v1(`projects/${id}/members`), {}, t),
  addProjectMember: (t: string, id: number, username: string, role: string) =>
    requestJson(v1(`projects/${id}/members`), post({ username, role }), t),
  changeProjectMember: (t: string, id: number, userId: number, role: string) =>
    requestJson(v1(`projects/${id}/members/${userId}`), patch({ role }), t),
  removeProjectMember: (t: string, id: number, userId: number) =>
    requestJson(v1(`projects/${id}/members/${userId}`), del, t),
};
