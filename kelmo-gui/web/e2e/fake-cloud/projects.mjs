// The fake service's project rights: who sees a project, with which role, and what that role may do. Plain
// functions over the state of state.mjs.

const manageRoles = ['OWNER', 'MANAGER'];
const contributeRoles = ['OWNER', 'MANAGER', 'CONTRIBUTOR'];

// The user's role in a project, or null when the project is not theirs to see.
export function roleIn(project, user) {
  if (project.ownerUsername === user.username) return 'OWNER';
  return (project.members ?? []).find((m) => m.userId === user.id)?.role ?? null;
}

export const mayManage = (project, user) => manageRoles.includes(roleIn(project, user));
export const mayContribute = (project, user) => contributeRoles.includes(roleIn(project, user));

// The project as this user reads it.
export function projectView(state, project, user) {
  const { members: _members, state: lifecycle, ...record } = project;
  return {
    ...record,
    archivedAt: lifecycle === 'ARCHIVED' ? (project.archivedAt ?? null) : null,
    updatedAt: project.updatedAt ?? project.createdAt ?? null,
    state: lifecycle,
    myProjectRole: roleIn(project, user),
    shared: (project.members ?? []).length > 0,
    measurementCount: state.measurements.filter((m) => m.projectId === project.id && m.state === 'ACTIVE').length,
  };
}

export const visibleProjects = (state, user) => state.projects.filter((p) => roleIn(p, user) !== null);

// A measurement is seen by its owner and by everybody who sees its project.
export function seesMeasurement(state, measurement, user) {
  if (measurement.ownerUsername === user.username || user.userRole === 'ADMIN') return true;
  const project = state.projects.find((p) => p.id === measurement.projectId);
  return Boolean(project && roleIn(project, user));
}

export function mayEditMeasurement(state, measurement, user) {
  if (measurement.ownerUsername === user.username || user.userRole === 'ADMIN') return true;
  const project = state.projects.find((p) => p.id === measurement.projectId);
  return Boolean(project && mayContribute(project, user));
}

// True when `candidate` is `project` or lies below it.
export function isWithin(state, candidateId, projectId) {
  const seen = new Set();
  let at = candidateId;
  while (at !== null && at !== undefined && !seen.has(at)) {
    if (at === projectId) return true;
    seen.add(at);
    at = state.projects.find((p) => p.id === at)?.parentProjectId ?? null;
  }
  return false;
}

export function memberView(state, member) {
  const user = state.users.find((u) => u.id === member.userId);
  return { userId: member.userId, username: user?.username ?? '', email: user?.email ?? null, role: member.role };
}
