// Session cases of ending a session: Log out, with the service slow or failing, and a stored demo token
// discarded.

import { eventually, expectEqual, signInWith, workspaceUser } from '../harness.mjs';
import { bearerOf, bridge, calls, expectStoreEmptied, fake, fresh, secret, webStorage } from './steps.mjs';

export const signOutCases = [
  {
    name: 'Log out returns to the form, forgets the device and no refresh follows',
    async run(scope) {
      const page = await fresh(scope);
      await signInWith(page, { remember: true });
      await workspaceUser(page);
      await eventually(() => fake.streams().open === 1, 'the job event stream');
      // Log out while the user read is still under way, so that its answer arrives while the stored
      // session is being removed: nothing of the session may come back.
      fake.clearRequests();
      const user = { id: 1, username: 'operator', userRole: 'OPERATOR' };
      fake.script({ method: 'GET', path: '/api/v1/users/me', delayMs: 150, status: 200, body: user });
      await page.reload();
      await eventually(() => calls('users/me').length > 0, 'the user read');
      await page.getByRole('button', { name: 'Log out' }).click();
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      await expectStoreEmptied('protected keys after log out');
      expectEqual((await webStorage(page)).kelmo_beta_web_auth_storage, undefined, 'auth storage flag');
      await eventually(() => fake.streams().open === 0, 'the job event stream to close');
      expectEqual(calls('auth/desktop-refresh').length, 0, 'desktop refreshes after log out');
    },
  },
  {
    name: 'Log out ends the session at the service and signs out at once, while the service has not answered and when it fails',
    async run(scope) {
      const page = await fresh(scope);
      await signInWith(page, { remember: true });
      await workspaceUser(page);
      const token = await secret('local', 'kelmo_beta_web_token');
      fake.clearRequests();
      // A slow failing answer: the form is back before it arrives, and its failure keeps no one signed in.
      fake.script({ method: 'POST', path: '/api/v1/auth/logout', delayMs: 3000, status: 503, body: { status: 503, message: 'Service unavailable' } });
      let answered = false;
      // Straight to the service or through the desktop's proxy command, whose body names the path.
      const isLogout = (request) => request.url().endsWith('/api/v1/auth/logout') || (request.postData() ?? '').includes('/api/v1/auth/logout');
      page.on('response', (response) => isLogout(response.request()) && (answered = true));
      await page.getByRole('button', { name: 'Log out' }).click();
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      // The form is back at once; the logout may still be on its way to the service through the desktop.
      await eventually(() => calls('auth/logout').length > 0, 'the logout at the service');
      expectEqual(calls('auth/logout').map(bearerOf), [`Bearer ${token}`], 'the logout sent with the session token');
      expectEqual(answered, false, 'signed out before the answer');
      await eventually(() => answered, 'the failed answer', 30000);
      await expectStoreEmptied('protected keys after the failed logout');
      await page.reload();
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      expectEqual(calls('auth/desktop-refresh').length, 0, 'desktop refreshes after log out');
      // Answered, the logout ends the session at the service: its token is refused.
      await signInWith(page, { remember: true });
      await workspaceUser(page);
      const second = await secret('local', 'kelmo_beta_web_token');
      await page.getByRole('button', { name: 'Log out' }).click();
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      await eventually(async () => (await fetch(`${fake.url}/api/v1/users/me`, { headers: { authorization: `Bearer ${second}` } })).status === 401, 'the old token refused', 30000);
    },
  },
  {
    name: 'a stored demo sentinel token is discarded with every session key',
    async run(scope) {
      const page = await fresh(scope);
      await bridge('protected_store_set', { request: { part: 'local', key: 'kelmo_beta_web_token', value: 'crane-wolf-mints' } });
      await bridge('protected_store_set', { request: { part: 'local', key: 'kelmo_beta_web_user', value: '{"username":"demo"}' } });
      await page.reload();
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      await expectStoreEmptied('protected keys');
      expectEqual(calls('users/me').length, 0, 'user reads');
    },
  },
];
