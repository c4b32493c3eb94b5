// The fake cloud service's world: users, session and refresh tokens with expiry, password-reset mails,
// projects, measurements, jobs, files, the update feed and its downloads. Plain data and functions; the
// HTTP side lives in server.mjs and its route modules.

import { randomBytes } from 'node:crypto';

export const seedUsers = [
  { username: 'operator', password: 'operator-pass', email: 'operator@kelmo.test', userRole: 'OPERATOR' },
  { username: 'admin', password: 'admin-pass', email: 'admin@kelmo.test', userRole: 'ADMIN' },
  { username: 'viewer', password: 'viewer-pass', email: 'viewer@kelmo.test', userRole: 'USER' },
];

export const defaultSettings = {
  sessionTtlMs: 60 * 60 * 1000,
  refreshTtlMs: 30 * 24 * 60 * 60 * 1000,
  updateRequiresAuth: true,
  compatibility: {
    apiVersion: '1',
    serverVersion: '0.9.0-fake',
    minimumSupportedVersion: '0.0.1',
    latestVersion: '0.0.3',
    warning: null,
  },
};

function secret(prefix) {
  return `${prefix}-${randomBytes(12).toString('hex')}`;
}

export function createState(startMs = Date.parse('2026-05-16T09:00:00.000Z')) {
  const state = {
    clockOffsetMs: startMs - Date.now(),
    settings: structuredClone(defaultSettings),
    nextId: 1,
    users: [],
    sessions: new Map(), // token -> {token, userId, expiresAt}
    refreshTokens: new Map(), // token -> {token, userId, deviceId, deviceName, expiresAt}
    resetTokens: new Map(), // token -> {token, userId}
    mail: [],
    capabilities: { features: { desktopOtaUpdates: true }, apiVersion: '1', minimumSupportedVersion: '0.0.1' },
    preferences: {},
    projects: [],
    measurements: [],
    jobs: [],
    results: [],
    files: [],
    calibrations: [],
    update: null, // the feed's release record; null answers 204
    downloads: new Map(), // name -> {bytes, contentType, chunked, chunkSize, chunkDelayMs}
  };
  for (const user of seedUsers) addUser(state, user);
  return state;
}

export function now(state) {
  return Date.now() + state.clockOffsetMs;
}

export function nowIso(state) {
  return new Date(now(state)).toISOString();
}

export function takeId(state) {
  const id = state.nextId;
  state.nextId += 1;
  return id;
}

export function addUser(state, fields) {
  const user = {
    id: takeId(state),
    username: fields.username,
    password: fields.password ?? `${fields.username}-pass`,
    email: fields.email ?? `${fields.username}@kelmo.test`,
    userRole: fields.userRole ?? 'USER',
    userMembership: fields.userMembership ?? 'BASIC',
    createdAt: fields.createdAt ?? nowIso(state),
  };
  state.users.push(user);
  return user;
}

// The user record as the service sends it (never the password).
export function publicUser(user) {
  const { password: _password, ...record } = user;
  return record;
}

export function findUser(state, identifier) {
  const key = String(identifier ?? '').trim().toLowerCase();
  return state.users.find((u) => u.username.toLowerCase() === key || u.email.toLowerCase() === key) ?? null;
}

export function openSession(state, user) {
  const token = secret('session');
  state.sessions.set(token, { token, userId: user.id, expiresAt: now(state) + state.settings.sessionTtlMs });
  return token;
}

// The user of a bearer token, or the reason it is refused ("missing", "unknown", "expired").
export function userOfToken(state, token) {
  if (!token) return { refused: 'missing' };
  const session = state.sessions.get(token);
  if (!session) return { refused: 'unknown' };
  if (session.expiresAt <= now(state)) return { refused: 'expired' };
  const user = state.users.find((u) => u.id === session.userId);
  return user ? { user, session } : { refused: 'unknown' };
}

export function issueRefreshToken(state, user, deviceId, deviceName) {
  const token = secret('refresh');
  const expiresAt = now(state) + state.settings.refreshTtlMs;
  state.refreshTokens.set(token, { token, userId: user.id, deviceId, deviceName, expiresAt });
  return { refreshToken: token, trustedUntil: new Date(expiresAt).toISOString() };
}

export function expireSessions(state, { username, token } = {}) {
  let count = 0;
  for (const session of state.sessions.values()) {
    const user = state.users.find((u) => u.id === session.userId);
    if (token !== undefined && session.token !== token) continue;
    if (username !== undefined && user?.username !== username) continue;
    session.expiresAt = now(state) - 1;
    count += 1;
  }
  return count;
}

export function revokeRefreshTokens(state, { username } = {}) {
  let count = 0;
  for (const [token, entry] of state.refreshTokens) {
    const user = state.users.find((u) => u.id === entry.userId);
    if (username !== undefined && user?.username !== username) continue;
    state.refreshTokens.delete(token);
    count += 1;
  }
  return count;
}

export function requestReset(state, identifier) {
  const user = findUser(state, identifier);
  if (!user) return;
  const token = secret('reset');
  state.resetTokens.set(token, { token, userId: user.id });
  state.mail.push({ to: user.email, username: user.username, token, link: `/password-reset?token=${token}` });
}

export function confirmReset(state, token, newPassword) {
  const entry = state.resetTokens.get(String(token ?? '').trim());
  if (!entry) return false;
  const user = state.users.find((u) => u.id === entry.userId);
  if (!user) return false;
  user.password = newPassword;
  state.resetTokens.delete(entry.token);
  return true;
}
