// The fake service's project routes: create, edit, nest, archive, delete, and the members of a project:
// [method, path pattern, roles, handler(ctx)]. Who may do what is projects.mjs's.

import { answer, failure, numberOrNull, signedIn } from './http.mjs';
import * as rights from './projects.mjs';
import { findProject } from './records.mjs';
import * as world from './state.mjs';

const memberRoles = ['VIEWER', 'CONTRIBUTOR', 'MANAGER'];

// Runs `work` on a project the user may manage: 404 when it is not theirs to see, 403 when they may not.
const managed = (ctx, work) => {
  const project = findProject(ctx.state, ctx.params.id);
  if (!project || !rights.roleIn(project, ctx.user)) return failure(404, 'Project not found');
  if (!rights.mayManage(project, ctx.user)) return failure(403, 'Access denied', 'Only an owner or manager may change this project.');
  return work(project);
};

const parentRefusal = (state, user, project, parentId) => {
  if (parentId === null) return null;
  const parent = findProject(state, parentId);
  if (!parent || !rights.roleIn(parent, user)) return failure(404, 'Project not found');
  if (!rights.mayManage(parent, user)) return failure(403, 'Access denied', 'Only an owner or manager may nest projects here.');
  if (rights.isWithin(state, parentId, project.id)) return failure(400, 'Bad request', 'A project cannot be nested inside itself.');
  return null;
};

export const projectRoutes = [
  ['GET', 'projects', signedIn, ({ state, user, query }) =>
    answer(200, rights.visibleProjects(state, user)
      .filter((p) => !query.get('state') || p.state === query.get('state'))
      .map((p) => rights.projectView(state, p, user)))],
  ['POST', 'projects', signedIn, ({ state, user, json }) => {
    const name = typeof json?.name === 'string' ? json.name.trim() : '';
    if (!name) return failure(400, 'Bad request', 'A project needs a name.');
    const at = world.nowIso(state);
    const project = {
      id: world.takeId(state), name, description: null, customerName: null, siteName: null, notes: null,
      parentProjectId: null, state: 'ACTIVE', archivedAt: null, ownerUsername: user.username, members: [],
      createdAt: at, updatedAt: at,
    };
    state.projects.push(project);
    return answer(201, rights.projectView(state, project, user));
  }],
  ['PUT', 'projects/:id', signedIn, (ctx) => managed(ctx, (project) => {
    const { name, description, customerName, siteName, notes, parentProjectId } = ctx.json ?? {};
    if (typeof name !== 'string' || !name.trim()) return failure(400, 'Bad request', 'A project needs a name.');
    const parent = numberOrNull(parentProjectId);
    if (parent !== project.parentProjectId) {
      const refused = parentRefusal(ctx.state, ctx.user, project, parent);
      if (refused) return refused;
    }
    Object.assign(project, { name: name.trim(), description, customerName, siteName, notes, parentProjectId: parent, updatedAt: world.nowIso(ctx.state) });
    return answer(200, rights.projectView(ctx.state, project, ctx.user));
  })],
  ['PATCH', 'projects/:id/parent', signedIn, (ctx) => managed(ctx, (project) => {
    const parent = numberOrNull(ctx.json?.parentProjectId);
    const refused = parentRefusal(ctx.state, ctx.user, project, parent);
    if (refused) return refused;
    Object.assign(project, { parentProjectId: parent, updatedAt: world.nowIso(ctx.state) });
    return answer(200, rights.projectView(ctx.state, project, ctx.user));
  })],
  ['PATCH', 'projects/:id/archive', signedIn, (ctx) => managed(ctx, (project) => {
    const at = world.nowIso(ctx.state);
    Object.assign(project, { state: 'ARCHIVED', archivedAt: at, updatedAt: at });
    return answer(200, rights.projectView(ctx.state, project, ctx.user));
  })],
  ['PATCH', 'projects/:id/unarchive', signedIn, (ctx) => managed(ctx, (project) => {
    Object.assign(project, { state: 'ACTIVE', archivedAt: null, updatedAt: world.nowIso(ctx.state) });
    return answer(200, rights.projectView(ctx.state, project, ctx.user));
  })],
  ['DELETE', 'projects/:id', signedIn, (ctx) => managed(ctx, (project) => {
    const { state } = ctx;
    if (state.measurements.some((m) => m.projectId === project.id && m.state !== 'DELETED'))
      return failure(409, 'Conflict', 'Move measurements out of this project before deleting it.');
    if (state.projects.some((p) => p.parentProjectId === project.id))
      return failure(409, 'Conflict', 'Move or delete the nested projects first.');
    state.projects = state.projects.filter((p) => p !== project);
    return answer(204);
  })],
  ['GET', 'projects/:id/members', signedIn, ({ state, user, params }) => {
    const project = findProject(state, params.id);
    if (!project || !rights.roleIn(project, user)) return failure(404, 'Project not found');
    return answer(200, (project.members ?? []).map((m) => rights.memberView(state, m)));
  }],
  ['POST', 'projects/:id/members', signedIn, (ctx) => managed(ctx, (project) => {
    const member = world.findUser(ctx.state, ctx.json?.username);
    const role = ctx.json?.role;
    if (!member) return failure(404, 'User not found', `No user named '${ctx.json?.username ?? ''}'.`);
    if (!memberRoles.includes(role)) return failure(400, 'Bad request', 'role must be VIEWER, CONTRIBUTOR or MANAGER.');
    if (member.username === project.ownerUsername) return failure(400, 'Bad request', 'The owner is not a member.');
    project.members = (project.members ?? []).filter((m) => m.userId !== member.id);
    project.members.push({ userId: member.id, role });
    return answer(200, rights.memberView(ctx.state, { userId: member.id, role }));
  })],
  ['PATCH', 'projects/:id/members/:userId', signedIn, (ctx) => managed(ctx, (project) => {
    const member = (project.members ?? []).find((m) => m.userId === Number(ctx.params.userId));
    if (!member) return failure(404, 'Member not found');
    if (!memberRoles.includes(ctx.json?.role)) return failure(400, 'Bad request', 'role must be VIEWER, CONTRIBUTOR or MANAGER.');
    member.role = ctx.json.role;
    return answer(200, rights.memberView(ctx.state, member));
  })],
  ['DELETE', 'projects/:id/members/:userId', signedIn, (ctx) => managed(ctx, (project) => {
    const before = (project.members ?? []).length;
    project.members = (project.members ?? []).filter((m) => m.userId !== Number(ctx.params.userId));
    return before === project.members.length ? failure(404, 'Member not found') : answer(204);
  })],
];
