// Session cases of signing in: the desktop sign-in and what it keeps, the fallback to the plain login, a
// failure that does not fall back, and a sign-in made before the run's service address is known.

import { eventually, expectEqual, expectTrue, freePort, patient, privateHome, sessionKeys, signInWith, startServe, workspaceUser } from '../harness.mjs';
import { alertText, bearerOf, browser, calls, executable, fake, fresh, secret, secrets, webStorage } from './steps.mjs';

export const signInCases = [
  {
    name: 'a desktop sign-in opens the workspace, keeps the refresh token protected and opens the job stream',
    async run(scope) {
      const page = await fresh(scope);
      const toggle = page.getByRole('button', { name: 'Show password' });
      await toggle.click();
      expectEqual(await page.getByLabel('Password', { exact: true }).getAttribute('type'), 'text', 'shown password type');
      await page.getByRole('button', { name: 'Hide password' }).click();

      // Held until the pending button has been seen: a fixed delay can pass unseen on a busy machine.
      fake.script({ method: 'POST', path: '/api/v1/auth/desktop-login', status: 401, body: { message: 'Invalid username or password' } });
      fake.hold({ method: 'POST', path: '/api/v1/auth/desktop-login' });
      await signInWith(page, { password: 'wrong' });
      const pending = page.getByRole('button', { name: 'Signing in...' });
      await pending.waitFor();
      expectTrue(await pending.isDisabled(), 'the pending sign-in button is disabled');
      fake.release({ method: 'POST', path: '/api/v1/auth/desktop-login' });
      expectEqual(await alertText(page), 'Invalid username or password', 'refused sign-in text');
      expectEqual(calls('auth/login').length, 0, 'plain logins after a refused desktop login');

      // The refused try's error goes as soon as the next try starts, not when it ends.
      fake.hold({ method: 'POST', path: '/api/v1/auth/desktop-login' });
      await signInWith(page);
      await pending.waitFor();
      await eventually(() => fake.held({ method: 'POST', path: '/api/v1/auth/desktop-login' }).waiting === 1, 'the second try at the service');
      expectEqual(await page.getByRole('alert').count(), 0, 'alerts while the next try runs');
      fake.release({ method: 'POST', path: '/api/v1/auth/desktop-login' });
      expectEqual(await workspaceUser(page), 'operator · OPERATOR', 'user pill');
      const [, login] = calls('auth/desktop-login');
      expectEqual(Object.keys(login.json).sort(), ['deviceId', 'deviceName', 'password', 'username'], 'desktop-login body');
      expectTrue(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(login.json.deviceId), `device id ${login.json.deviceId}`);
      expectEqual(login.json.deviceName, 'KELMO desktop', 'device name');
      expectEqual(bearerOf(login), null, 'desktop-login carries no token');
      expectEqual(login.headers['x-kelmo-client-type'], 'desktop', 'client type header');
      expectEqual(login.headers['x-kelmo-client-version'], '0.0.3+20260606.2039.5aa8f9e', 'client version header');

      const jwt = await secret('session', 'kelmo_beta_web_token');
      await eventually(() => calls('users/me').length > 0, 'the user read');
      expectEqual(bearerOf(calls('users/me')[0]), `Bearer ${jwt}`, 'users/me bearer');
      const stored = await secrets();
      expectEqual(Object.keys(stored).sort(), [
        'local:kelmo_desktop_refresh_token',
        'local:kelmo_desktop_trusted_until',
        'session:kelmo_beta_web_token',
        'session:kelmo_beta_web_user',
      ], 'protected keys after a session-only sign-in');
      const local = await webStorage(page);
      for (const key of sessionKeys) expectEqual(local[key], undefined, `web storage ${key}`);
      expectEqual(local.kelmo_beta_web_auth_storage, undefined, 'auth storage flag');

      await eventually(() => fake.streams().open === 1, 'the job event stream');
      const [stream] = calls('jobs/events');
      expectEqual(stream.headers.accept, 'text/event-stream', 'stream accept header');
      expectEqual(bearerOf(stream), `Bearer ${jwt}`, 'stream bearer');
    },
  },
  {
    name: 'a desktop login answered 404 falls back to the plain login',
    async run(scope) {
      const page = await fresh(scope);
      fake.script({ method: 'POST', path: '/api/v1/auth/desktop-login', status: 404 });
      await signInWith(page);
      expectEqual(await workspaceUser(page), 'operator · OPERATOR', 'user pill');
      expectEqual(calls('auth/desktop-login').length, 1, 'desktop logins');
      expectEqual(calls('auth/login').map((r) => r.json), [{ username: 'operator', password: 'operator-pass' }], 'plain login body');
      expectEqual(await secret('local', 'kelmo_desktop_refresh_token'), null, 'no refresh token without desktop login');
    },
  },
  {
    name: 'a desktop login failing without a missing-endpoint marker shows the details and does not fall back',
    async run(scope) {
      const page = await fresh(scope);
      fake.script({
        method: 'POST',
        path: '/api/v1/auth/desktop-login',
        status: 500,
        body: { status: 500, message: 'Server error', details: 'Database unavailable' },
      });
      await signInWith(page);
      expectEqual(await alertText(page), 'Database unavailable', 'sign-in error');
      expectEqual(calls('auth/login').length, 0, 'plain logins');
    },
  },
  {
    name: 'the form paints before the run\'s service address and the stored session are read, and a sign-in made meanwhile reaches that service',
    async run(scope) {
      fake.reset();
      // A desktop whose run names the fake as its service; the page has no address of its own.
      const namedHome = privateHome('kelmo-session-named-');
      const named = await startServe(executable, namedHome.home, await freePort(), { KELMO_SERVICE_URL: fake.url });
      const own = await browser.newContext({ locale: 'en-GB', timezoneId: 'Europe/London', viewport: { width: 1220, height: 820 } });
      try {
        own.setDefaultTimeout(patient(8000));
        const page = await own.newPage();
        scope.page = page;
        let release = () => {};
        const held = new Promise((resolve) => (release = resolve));
        for (const command of ['service_address', 'protected_store_get'])
          await page.route(`**/bridge/invoke/${command}`, async (route) => {
            await held;
            await route.continue();
          });
        await page.goto(named.url, { timeout: patient(30000) });
        await page.getByLabel('Password', { exact: true }).waitFor();
        await signInWith(page);
        await page.getByRole('button', { name: 'Signing in...' }).waitFor();
        expectEqual(calls('auth/desktop-login').length, 0, 'sign-ins sent before the address is known');
        release();
        expectEqual(await workspaceUser(page), 'operator · OPERATOR', 'user pill');
        expectEqual(calls('auth/desktop-login').length, 1, 'sign-ins at the named service');
        // The stored session read late (empty) does not undo the sign-in made meanwhile.
        await eventually(() => calls('users/me').length > 0, 'the user read');
        await new Promise((resolve) => setTimeout(resolve, 300));
        expectTrue(await page.getByTestId('user-pill').isVisible(), 'still signed in');

        // Reloaded with the stored session's reads held again: once the user has turned to the form, the
        // session found late leaves it in place; untouched, the page takes the stored session.
        let releaseAgain = () => {};
        const heldAgain = new Promise((resolve) => (releaseAgain = resolve));
        await page.unroute('**/bridge/invoke/protected_store_get');
        await page.route('**/bridge/invoke/protected_store_get', async (route) => {
          await heldAgain;
          await route.continue();
        });
        await page.reload();
        await page.getByLabel('Username').focus();
        // The last read of the stored session is its user record.
        const userRead = page.waitForResponse((r) => r.url().endsWith('/bridge/invoke/protected_store_get') && r.request().postData().includes('kelmo_beta_web_user'));
        releaseAgain();
        await userRead;
        await new Promise((resolve) => setTimeout(resolve, 300));
        expectTrue(await page.getByLabel('Username').isVisible(), 'the form the user turned to stays');
        expectEqual(await page.getByTestId('user-pill').count(), 0, 'user pills over the form in use');
        await page.unroute('**/bridge/invoke/protected_store_get');
        await page.reload();
        expectEqual(await workspaceUser(page), 'operator · OPERATOR', 'the stored session taken by an untouched form');
      } finally {
        await own.close();
        await named.stop();
        namedHome.remove();
      }
    },
  },
];
