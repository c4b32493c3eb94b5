// The fake service's routes of signing in and out, password resets, the caller and what the service offers,
// the update feed and the preferences: [method, path pattern, roles, handler(ctx)].

import { answer, anyone, failure, signedIn } from './http.mjs';
import * as settings from './settings.mjs';
import * as world from './state.mjs';

const signedInUser = (state, user) => ({ ...world.publicUser(user), jwtToken: world.openSession(state, user) });

export const authRoutes = [
  ['POST', 'auth/login', anyone, ({ state, json }) => {
    const user = world.findUser(state, json?.username);
    if (!user || user.password !== json?.password) return failure(401, 'Invalid username or password');
    return answer(200, signedInUser(state, user));
  }],
  ['POST', 'auth/desktop-login', anyone, ({ state, json }) => {
    const user = world.findUser(state, json?.username);
    if (!user || user.password !== json?.password) return failure(401, 'Invalid username or password');
    if (!json?.deviceId) return failure(400, 'Bad request', 'deviceId is required');
    return answer(200, { user: signedInUser(state, user), ...world.issueRefreshToken(state, user, json.deviceId, json.deviceName) });
  }],
  ['POST', 'auth/desktop-refresh', anyone, ({ state, json }) => {
    const entry = state.refreshTokens.get(json?.refreshToken ?? '');
    if (!entry || entry.expiresAt <= world.now(state)) return failure(401, 'Refresh token is not valid');
    if (entry.deviceId !== json?.deviceId) return failure(401, 'Refresh token belongs to another device');
    const user = state.users.find((u) => u.id === entry.userId);
    if (!user) return failure(401, 'Refresh token is not valid');
    state.refreshTokens.delete(entry.token);
    return answer(200, { user: signedInUser(state, user), ...world.issueRefreshToken(state, user, entry.deviceId, entry.deviceName) });
  }],
  ['POST', 'auth/logout', signedIn, ({ state, token }) => {
    state.sessions.delete(token);
    return answer(204);
  }],
  ['POST', 'auth/password-reset/request', anyone, ({ state, json }) => {
    if (typeof json?.identifier !== 'string' || !json.identifier.trim())
      return failure(400, 'Bad request', 'Enter your username or email.');
    world.requestReset(state, json.identifier);
    return answer(200, { message: 'If the account exists, a reset link has been sent.' });
  }],
  ['POST', 'auth/password-reset/confirm', anyone, ({ state, json }) => {
    if (typeof json?.newPassword !== 'string' || json.newPassword.length < 8)
      return failure(400, 'Bad request', 'The new password must have at least 8 characters.');
    if (!world.confirmReset(state, json?.token, json.newPassword))
      return failure(400, 'Bad request', 'The reset link is invalid or has expired.');
    return answer(200, { message: 'Your password has been changed. You can sign in now.' });
  }],
  ['GET', 'capabilities', anyone, ({ state }) => answer(200, state.capabilities)],
  ['GET', 'users/me', signedIn, ({ user }) => answer(200, world.publicUser(user))],

  // A session is asked for unless `configure({updateRequiresAuth: false})` (see server.mjs).
  ['GET', 'desktop/update/check', 'update', ({ state }) => (state.update ? answer(200, state.update) : answer(204))],

  ['GET', 'preferences', signedIn, ({ state, user }) => answer(200, settings.preferencesOf(state, user))],
  ['PUT', 'preferences', signedIn, ({ state, user, json }) => {
    state.preferences[user.username] = { ...settings.defaultPreferences, ...(json ?? {}) };
    return answer(200, state.preferences[user.username]);
  }],
];
