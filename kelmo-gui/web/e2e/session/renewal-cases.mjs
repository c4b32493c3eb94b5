// Session cases of keeping a session: remembered across a restart or not, a rejected token refreshed once
// for every failing call, and the expiry notice when no refresh works, also while a sign-in is made.

import { eventually, expectEqual, expectTrue, pauseTimers, runTimers, settled, signInWith, workspaceUser } from '../harness.mjs';
import { alertText, bearerOf, calls, expectStoreEmptied, fake, fresh, leaveWorkspace, reopen, reopenWatchingWorkspace, restartServe, secret, signedInOnSettings, signedInThenRefused, texts, webStorage, workspaceShown } from './steps.mjs';

export const renewalCases = [
  {
    name: 'a remembered session survives a restart without signing in again',
    async run(scope) {
      const page = await fresh(scope);
      await signInWith(page, { remember: true });
      await workspaceUser(page);
      const token = await secret('local', 'kelmo_beta_web_token');
      expectTrue(token, 'the token is in the persistent part');
      expectEqual(await secret('session', 'kelmo_beta_web_token'), null, 'until-exit token');
      expectEqual((await webStorage(page)).kelmo_beta_web_auth_storage, 'local', 'auth storage flag');

      await restartServe(page);
      fake.clearRequests();
      expectEqual(await workspaceUser(page), 'operator · OPERATOR', 'user pill after restart');
      await eventually(() => calls('users/me').length > 0, 'the user read after restart');
      expectEqual(bearerOf(calls('users/me')[0]), `Bearer ${token}`, 'users/me bearer after restart');
      expectEqual(calls('auth/desktop-login').length + calls('auth/desktop-refresh').length, 0, 'sign-ins after restart');
    },
  },
  {
    name: 'a session-only sign-in ends with the process, and the refresh token signs in again, remembered',
    async run(scope) {
      const page = await fresh(scope);
      await signInWith(page, { remember: false });
      await workspaceUser(page);
      const first = await secret('session', 'kelmo_beta_web_token');

      await restartServe(page);
      expectEqual(await workspaceUser(page), 'operator · OPERATOR', 'user pill after restart');
      expectEqual(calls('auth/desktop-refresh').length, 1, 'desktop refreshes');
      const token = await secret('local', 'kelmo_beta_web_token');
      expectTrue(token && token !== first, 'a new token in the persistent part');
      expectEqual((await webStorage(page)).kelmo_beta_web_auth_storage, 'local', 'auth storage flag');
      const rotated = await secret('local', 'kelmo_desktop_refresh_token');
      expectTrue(rotated !== calls('auth/desktop-refresh')[0].json.refreshToken, 'the refresh token was rotated');
      expectEqual(await page.getByRole('button', { name: 'Measurement', exact: true }).getAttribute('aria-pressed'), 'true', 'measurement tab');
    },
  },
  {
    name: 'a rejected token is refreshed and the workspace stays',
    async run(scope) {
      const page = await fresh(scope);
      await signInWith(page);
      await leaveWorkspace(page);
      fake.expireSessions({ username: 'operator' });
      fake.clearRequests();
      await reopen(page);
      await eventually(() => calls('auth/desktop-refresh').length === 1, 'the desktop refresh');
      expectEqual(await workspaceUser(page), 'operator · OPERATOR', 'user pill after refresh');
      await eventually(async () => {
        const token = await secret('local', 'kelmo_beta_web_token');
        return token && calls('users/me').some((r) => bearerOf(r) === `Bearer ${token}`);
      }, 'a user read with the new token');
      expectEqual(await page.getByRole('alert').count(), 0, 'no notice');
    },
  },
  {
    name: 'a call answered 401 mid-work refreshes once for every failing call, is repeated, and the workspace stays',
    async run(scope) {
      const page = await signedInOnSettings(scope);
      // The page's timers stand still until the save is sent, so that the save, not a timed read that a busy
      // machine lets come first, is the call that meets the expired session.
      await pauseTimers(page);
      fake.expireSessions({ username: 'operator' });
      fake.clearRequests();
      await page.getByLabel('Learning rate').fill('0.002');
      await page.getByRole('button', { name: 'Save defaults' }).click();
      await runTimers(page);
      await eventually(async () => (await page.getByTestId('preferences-status').count()) > 0 && (await page.getByTestId('preferences-status').innerText()) === 'Settings saved.', 'the save repeated');
      const puts = fake.requests({ method: 'PUT', path: '/api/v1/preferences' });
      const token = await secret('local', 'kelmo_beta_web_token');
      expectEqual(puts.map((r) => bearerOf(r) === `Bearer ${token}`), [false, true], 'refused once, repeated with the new token');
      expectEqual(calls('auth/desktop-refresh').length, 1, 'one refresh for every failing call');
      expectEqual(await page.getByLabel('Learning rate').inputValue(), '0.002', 'the screen kept its state');
      expectEqual(await page.getByRole('alert').count(), 0, 'no notice');
    },
  },
  {
    name: 'a call answered 401 mid-work without a working refresh signs out with the expiry notice',
    async run(scope) {
      const page = await signedInOnSettings(scope);
      // As above: the save is the call that meets the expired session, not a timed read before its click.
      await pauseTimers(page);
      fake.expireSessions({ username: 'operator' });
      fake.revokeRefreshTokens({ username: 'operator' });
      await page.getByRole('button', { name: 'Save defaults' }).click();
      await runTimers(page);
      expectEqual(await alertText(page), texts.expired, 'expiry notice');
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
    },
  },
  {
    name: 'a rejected token without a refresh token ends the session with the expiry notice',
    async run(scope) {
      const page = await fresh(scope);
      fake.script({ method: 'POST', path: '/api/v1/auth/desktop-login', status: 404 });
      await signInWith(page);
      await leaveWorkspace(page);
      fake.expireSessions({ username: 'operator' });
      await reopenWatchingWorkspace(page);
      expectEqual(await alertText(page), texts.expired, 'expiry notice');
      // The form stayed: the rejected session never put a workspace in its place for a moment.
      expectEqual(await workspaceShown(page), false, 'a workspace shown for the rejected session');
      expectEqual(calls('auth/desktop-refresh').length, 0, 'desktop refreshes');
      await expectStoreEmptied('protected keys after expiry');
    },
  },
  {
    name: 'a rejected refresh also ends the session with the expiry notice',
    async run(scope) {
      const page = await signedInThenRefused(scope);
      await reopenWatchingWorkspace(page);
      expectEqual(await alertText(page), texts.expired, 'expiry notice');
      expectEqual(await workspaceShown(page), false, 'a workspace shown for the rejected session');
      expectEqual(calls('auth/desktop-refresh').length, 1, 'desktop refreshes');
    },
  },
  {
    name: 'a sign-in made while a rejected stored session is still being renewed keeps its workspace',
    async run(scope) {
      const page = await signedInThenRefused(scope);
      const refresh = { method: 'POST', path: '/api/v1/auth/desktop-refresh' };
      fake.hold(refresh);
      await reopenWatchingWorkspace(page);
      await eventually(() => fake.held(refresh).waiting === 1, 'the renewal of the stored session at the service');
      // The form is on screen while the stored session's fate is open, and a sign-in there is the user's.
      await signInWith(page);
      expectEqual(await workspaceUser(page), 'operator · OPERATOR', 'user pill after the sign-in');
      fake.release(refresh);
      await eventually(() => fake.held(refresh).waiting === 0, 'the refused renewal answered');
      await settled(page);
      expectEqual(await page.getByTestId('user-pill').count(), 1, 'the workspace after the late refusal');
      expectEqual(await page.getByRole('alert').count(), 0, 'no notice');
    },
  },
];
