// Browser tests of the session against the fake cloud service: desktop sign-in and its fallback, remember
// me across a restart of `kelmo-desktop --serve`, refresh on a rejected token, expiry, log out, the
// password-reset views, and the theme and view scales across a reload.
//
//   node e2e/session-browser.mjs <kelmo-desktop> <artifacts-dir>
//
// Run it where a Secret Service answers (tools/test.d/43-browser-session starts one), or the remembered
// session cannot outlive a restart.

import { startFakeCloud } from './fake-cloud/server.mjs';
import {
  bridgeCall,
  eventually,
  expectEqual,
  expectTrue,
  forgetStoredSession,
  freePort,
  launchBrowser,
  newContext,
  pauseTimers,
  privateHome,
  runCases,
  runTimers,
  sessionKeys,
  settled,
  signInWith,
  startServe,
  workspaceUser,
  patient,
} from './harness.mjs';

const [executable, artifacts] = process.argv.slice(2);
if (!executable || !artifacts) {
  console.error('usage: node e2e/session-browser.mjs <kelmo-desktop> <artifacts-dir>');
  process.exit(2);
}

const texts = {
  expired: 'Session expired. Please log in again.',
  resetLine: 'Enter your username or email. If the account exists, KELMO will send a reset link.',
  confirmLine: 'Use the link from your email to set a new password.',
  resetSent: 'If the account exists, a reset link has been sent.',
  passwordChanged: 'Your password has been changed. You can sign in now.',
};

const fake = await startFakeCloud();
const home = privateHome('kelmo-session-');
const port = await freePort();
let serve = await startServe(executable, home.home, port);
const browser = await launchBrowser();
let context = null;

// ---------------------------------------------------------------------------------------------------------
// Helpers

// A native command called the way the page calls it, with this run's bridge token.
const bridge = (command, args) => bridgeCall(serve, command, args);

async function secret(part, key) {
  const answer = await bridge('protected_store_get', { request: { part, key } });
  if (answer.status !== 200) throw new Error(`protected_store_get failed: ${JSON.stringify(answer)}`);
  return answer.body;
}

async function secrets() {
  const out = {};
  for (const part of ['local', 'session'])
    for (const key of sessionKeys) {
      const value = await secret(part, key);
      if (value !== null) out[`${part}:${key}`] = value;
    }
  return out;
}

// The store empties soon after the session ends, and stays empty.
async function expectStoreEmptied(what) {
  await eventually(async () => Object.keys(await secrets()).length === 0, `${what}: an empty protected store`);
  await new Promise((resolve) => setTimeout(resolve, 400));
  expectEqual(await secrets(), {}, what);
}

async function webStorage(page) {
  return page.evaluate(() => ({ ...window.localStorage }));
}

// A clean start: fresh fake state, an empty protected store and empty web storage, the page loaded anew.
// The previous case's page is left first: a page still running while the fake forgets its sessions would see
// its token refused and end its session, leaving the expiry notice to the next case.
async function fresh(scope) {
  const previous = context?.pages()[0] ?? null;
  if (previous) {
    await previous.evaluate(() => window.localStorage.clear());
    await previous.goto('about:blank');
  }
  fake.reset();
  await forgetStoredSession(serve);
  let page;
  if (!context) {
    context = await newContext(browser, fake.url);
    page = await context.newPage();
  } else {
    page = previous;
  }
  scope.page = page;
  await page.goto(serve.url);
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  return page;
}


// A fresh page signed in, whose session and refresh token the service then refuses.
async function signedInThenRefused(scope) {
  const page = await fresh(scope);
  await signInWith(page);
  await workspaceUser(page);
  fake.expireSessions({ username: 'operator' });
  fake.revokeRefreshTokens({ username: 'operator' });
  return page;
}

// Reloads the page, noting whether a workspace (its user pill) is ever put on screen until the next reload.
async function reloadWatchingWorkspace(page) {
  await page.addInitScript(() => {
    window.__workspaceShown = false;
    new MutationObserver(() => {
      if (document.querySelector('[data-testid="user-pill"]')) window.__workspaceShown = true;
    }).observe(document, { childList: true, subtree: true });
  });
  await page.reload();
}

const workspaceShown = (page) => page.evaluate(() => window.__workspaceShown);

async function alertText(page) {
  await page.getByRole('alert').waitFor({ timeout: patient(10000) });
  return page.getByRole('alert').innerText();
}

// A fresh page signed in, on the settings tab with the preferences read: a screen whose save is a call.
async function signedInOnSettings(scope) {
  const page = await fresh(scope);
  await signInWith(page);
  await workspaceUser(page);
  await page.locator('.workspace-tabs').getByRole('button', { name: 'Settings', exact: true }).click();
  await eventually(() => calls('preferences').length > 0, 'the preferences read');
  return page;
}

async function restartServe(page) {
  await serve.stop();
  serve = await startServe(executable, home.home, port);
  await page.goto(serve.url);
}

const calls = (path) => fake.requests({ path: `/api/v1/${path}` });
const bearerOf = (request) => request.headers.authorization ?? null;

// ---------------------------------------------------------------------------------------------------------
// Cases

const cases = [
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
      await workspaceUser(page);
      fake.expireSessions({ username: 'operator' });
      fake.clearRequests();
      await page.reload();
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
      await workspaceUser(page);
      fake.expireSessions({ username: 'operator' });
      await reloadWatchingWorkspace(page);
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
      await reloadWatchingWorkspace(page);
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
      await reloadWatchingWorkspace(page);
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
  {
    name: 'the reset request view sends the identifier and shows the answer',
    async run(scope) {
      const page = await fresh(scope);
      await page.getByLabel('Username').fill('operator');
      await page.getByRole('button', { name: 'Forgot password?' }).click();
      await page.getByRole('heading', { name: 'Reset password' }).waitFor();
      await page.getByText(texts.resetLine, { exact: true }).waitFor();
      expectEqual(await page.getByLabel('Username or email').inputValue(), 'operator', 'identifier copied from the username');

      await page.getByLabel('Username or email').fill('');
      await page.getByRole('button', { name: 'Send reset link' }).click();
      expectEqual(await alertText(page), 'Enter your username or email.', 'blank identifier');

      // The answer is held until the pending button has been seen: a fixed delay can pass unseen on a busy machine.
      const resetPath = '/api/v1/auth/password-reset/request';
      fake.hold({ method: 'POST', path: resetPath });
      await page.getByLabel('Username or email').fill('operator@kelmo.test');
      await page.getByRole('button', { name: 'Send reset link' }).click();
      await page.getByRole('button', { name: 'Sending...' }).waitFor();
      fake.release({ method: 'POST', path: resetPath });
      await page.getByRole('status').filter({ hasText: texts.resetSent }).waitFor();
      expectEqual(calls('auth/password-reset/request').at(-1).json, { identifier: 'operator@kelmo.test' }, 'request body');
      expectEqual(await page.getByRole('alert').count(), 0, 'no danger notice');

      await page.getByRole('button', { name: 'Back to sign in' }).click();
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      expectEqual(await page.getByRole('status').count(), 0, 'notices cleared');
    },
  },
  {
    name: 'the reset link opens the new-password view, checks the entries and sets the password',
    async run(scope) {
      const page = await fresh(scope);
      await page.evaluate((base) =>
        fetch(`${base}/api/v1/auth/password-reset/request`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"identifier":"operator"}' }), fake.url);
      const [mail] = fake.mail();
      await page.goto(`${serve.origin}${mail.link}`);
      await page.getByRole('heading', { name: 'Choose a new password' }).waitFor();
      await page.getByText(texts.confirmLine, { exact: true }).waitFor();
      expectEqual(await page.getByLabel('Reset token').count(), 0, 'no token field with a token in the address');

      await page.getByLabel('New password', { exact: true }).fill('a-new-password');
      await page.getByLabel('Confirm password', { exact: true }).fill('another-password');
      await page.getByRole('button', { name: 'Set new password' }).click();
      expectEqual(await alertText(page), 'Passwords do not match.', 'mismatch');
      expectEqual(calls('auth/password-reset/confirm').length, 0, 'confirm calls after a mismatch');

      await page.getByLabel('Confirm password', { exact: true }).fill('a-new-password');
      await page.getByRole('button', { name: 'Set new password' }).click();
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      expectEqual(new URL(page.url()).pathname, '/', 'address after the reset');
      expectEqual(calls('auth/password-reset/confirm')[0].json, { token: mail.token, newPassword: 'a-new-password' }, 'confirm body');
      await page.getByRole('status').filter({ hasText: texts.passwordChanged }).waitFor();

      await signInWith(page, { password: 'a-new-password' });
      expectEqual(await workspaceUser(page), 'operator · OPERATOR', 'sign-in with the new password');
    },
  },
  {
    name: 'a used reset link shows the service text, and Back to sign in leaves the reset address',
    async run(scope) {
      const page = await fresh(scope);
      await page.goto(`${serve.origin}/password-reset?token=reset-unknown`);
      await page.getByLabel('New password', { exact: true }).fill('a-new-password');
      await page.getByLabel('Confirm password', { exact: true }).fill('a-new-password');
      await page.getByRole('button', { name: 'Set new password' }).click();
      expectEqual(await alertText(page), 'The reset link is invalid or has expired.', 'refused token');
      await page.getByRole('button', { name: 'Back to sign in' }).click();
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      expectEqual(new URL(page.url()).pathname, '/', 'address after going back');
    },
  },
  {
    name: 'the theme, zoom and text scale apply from storage and persist across a reload',
    async run(scope) {
      const page = await fresh(scope);
      const view = () =>
        page.evaluate(() => ({
          theme: document.documentElement.getAttribute('data-theme'),
          scheme: document.documentElement.style.colorScheme,
          zoom: document.body.style.zoom,
          textScale: document.documentElement.style.getPropertyValue('--kelmo-text-scale'),
          stored: [localStorage.kelmo_beta_web_theme, localStorage.kelmo_view_zoom, localStorage.kelmo_view_text_scale],
        }));
      expectEqual(await view(), { theme: 'light', scheme: 'light', zoom: '1', textScale: '1.00', stored: ['light', '1.00', '1.00'] }, 'first start');

      await signInWith(page);
      await workspaceUser(page);
      await page.getByRole('button', { name: 'Dark mode' }).click();
      await page.getByRole('button', { name: 'Light mode' }).waitFor();
      await page.evaluate(() => {
        localStorage.kelmo_view_zoom = '2';
        localStorage.kelmo_view_text_scale = '1.1';
      });
      await page.reload();
      await workspaceUser(page);
      await page.getByRole('button', { name: 'Light mode' }).waitFor();
      expectEqual(await view(), { theme: 'dark', scheme: 'dark', zoom: '1.4', textScale: '1.10', stored: ['dark', '1.40', '1.10'] }, 'after reload');

      await page.evaluate(() => {
        localStorage.kelmo_view_zoom = 'abc';
      });
      await page.reload();
      await workspaceUser(page);
      expectEqual((await view()).stored, ['dark', '1.00', '1.10'], 'an unreadable zoom starts at 1');
    },
  },
];

let failures = 1;
try {
  failures = await runCases(cases, artifacts);
} finally {
  await context?.close().catch(() => {});
  await browser.close();
  await serve.stop();
  await fake.close();
  home.remove();
}
console.log(failures === 0 ? 'session browser tests passed' : `session browser tests FAILED (${failures})`);
process.exit(failures === 0 ? 0 : 1);
