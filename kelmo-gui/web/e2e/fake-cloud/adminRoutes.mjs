// The fake service's administration routes: users, devices and their calibration versions (upload,
// activate, deactivate): [method, path pattern, roles, handler(ctx)]. The rules are admin.mjs's.

import * as admin from './admin.mjs';
import { admins, answer, failure, formOf, numberOrNull } from './http.mjs';
import * as world from './state.mjs';

function uploadCalibration(ctx) {
  const form = formOf(ctx);
  if (form.denied) return form.denied;
  const file = form.field('file');
  const version = form.field('calibrationVersion')?.text;
  if (!file || !version) return failure(400, 'Bad request', 'The parts file and calibrationVersion are required.');
  const fields = {};
  for (const name of ['deviceModel', 'displayName', 'ownerUsername', 'effectiveFrom', 'expiresAt', 'metadataJson']) {
    const part = form.field(name);
    if (part) fields[name] = part.text;
  }
  return answer(201, admin.addCalibration(ctx.state, world.nowIso(ctx.state), String(ctx.params.serial), {
    version, fileName: file.fileName, bytes: file.bytes, fields, activate: form.field('activate')?.text === 'true',
  }));
}

const setActive = ({ state, params }, active) => {
  const record = admin.setActive(state, world.nowIso(state), String(params.serial), params.id, active);
  return record ? answer(200, record) : failure(404, 'Calibration not found');
};

export const adminRoutes = [
  ['GET', 'admin/users', admins, ({ state }) => answer(200, state.users.map(world.publicUser))],
  ['POST', 'admin/users', admins, ({ state, json }) => {
    if (!json?.username || !json?.password) return failure(400, 'Bad request', 'Username and password are required.');
    const refused = admin.accessRefusal(json);
    if (refused) return failure(400, 'Bad request', refused);
    if (world.findUser(state, json.username)) return failure(409, 'Conflict', `User '${json.username}' already exists.`);
    return answer(201, world.publicUser(world.addUser(state, admin.newUserFields(json))));
  }],
  ['PATCH', 'admin/users/:id', admins, ({ state, params, json }) => {
    const user = state.users.find((u) => u.id === params.id);
    if (!user) return failure(404, 'User not found');
    const refused = admin.accessRefusal(json);
    if (refused) return failure(400, 'Bad request', refused);
    for (const key of ['email', 'userMembership', 'userRole']) if (typeof json?.[key] === 'string') user[key] = json[key];
    return answer(200, world.publicUser(user));
  }],
  ['DELETE', 'admin/users/:id', admins, ({ state, user: actor, params, query }) => {
    if (query.get('confirm') !== 'true') return failure(400, 'Bad request', 'confirm=true is required');
    const target = state.users.find((u) => u.id === params.id);
    if (!target) return failure(404, 'User not found');
    const refused = admin.deletionRefusal(target, actor);
    if (refused) return failure(403, 'Access denied', refused);
    state.users = state.users.filter((u) => u !== target);
    state.sessions.forEach((session, token) => session.userId === target.id && state.sessions.delete(token));
    return answer(204);
  }],
  ['GET', 'admin/devices', admins, ({ state, query }) =>
    answer(200, admin.searchDevices(state, query.get('query'), numberOrNull(query.get('limit'))))],
  ['GET', 'admin/devices/:serial/calibrations', admins, ({ state, params }) => answer(200, admin.calibrationsOf(state, String(params.serial)))],
  ['POST', 'admin/devices/:serial/calibrations', admins, uploadCalibration],
  ['PATCH', 'admin/devices/:serial/calibrations/:id/activate', admins, (ctx) => setActive(ctx, true)],
  ['PATCH', 'admin/devices/:serial/calibrations/:id/deactivate', admins, (ctx) => setActive(ctx, false)],
];
