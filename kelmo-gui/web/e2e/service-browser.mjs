// The sign-in, settings and administration flows once more, against the local service `kelmo-service`
// instead of the fake: the desktop is pointed at it by KELMO_SERVICE_URL, as `./kelmo run` does. No fault
// controls here (those cases stay with the fake); what the service stored is read back through its API, its
// outbox and restarts of both programs.
//
//   node e2e/service-browser.mjs <kelmo-desktop> <kelmo-service> <artifacts-dir>
//
// Run it where a Secret Service answers (tools/test.d/53-browser-service starts one).

import { startLocalService } from './local-service.mjs';
import {
  bridgeCall,
  eventually,
  expectEqual,
  expectTrue,
  forgetStoredSession,
  freePort,
  launchBrowser,
  newContext,
  privateHome,
  runScript,
  signInWith,
  startServe,
  workspaceUser,
} from './harness.mjs';

const [executable, serviceExecutable, artifacts] = process.argv.slice(2);
if (!executable || !serviceExecutable || !artifacts) {
  console.error('usage: node e2e/service-browser.mjs <kelmo-desktop> <kelmo-service> <artifacts-dir>');
  process.exit(2);
}

const service = await startLocalService(serviceExecutable);
const home = privateHome('kelmo-service-browser-');
const port = await freePort();
const serveEnv = { KELMO_SERVICE_URL: service.url };
let serve = await startServe(executable, home.home, port, serveEnv);
const browser = await launchBrowser();
let context = null;

const bridge = async (command, args) => (await bridgeCall(serve, command, args)).body;
const secret = (part, key) => bridge('protected_store_get', { request: { part, key } });

// A clean page: an empty protected store and web storage, the page loaded anew (its cloud address is the
// desktop's, from KELMO_SERVICE_URL: the context stores no override).
async function fresh(scope) {
  const previous = context?.pages()[0] ?? null;
  if (previous) {
    await previous.evaluate(() => window.localStorage.clear());
    await previous.goto('about:blank');
  }
  await forgetStoredSession(serve);
  if (!context) context = await newContext(browser, '');
  const page = previous ?? (await context.newPage());
  scope.page = page;
  await page.goto(serve.url);
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  return page;
}


async function restartBoth(page) {
  await page.goto('about:blank');
  await serve.stop();
  await service.restart();
  serve = await startServe(executable, home.home, port, serveEnv);
  await page.goto(serve.url);
}

const tabButton = (page, name) => page.locator('.workspace-tabs').getByRole('button', { name, exact: true });
const textOf = async (locator) => ((await locator.count()) > 0 ? (await locator.first().innerText()).trim() : null);
async function reads(locator, text, what) {
  await eventually(async () => (await textOf(locator)) === text, `${what} reads "${text}"`);
}

const cases = [
  {
    name: 'the administrator signs in with the written password; the page calls the service the desktop names',
    async run(scope) {
      const page = await fresh(scope);
      expectEqual(await bridge('service_address', {}), service.url, 'the desktop names the service');
      await signInWith(page, { username: 'admin', password: service.adminPassword });
      expectEqual(await workspaceUser(page), 'admin · ADMIN', 'the user pill');
      const token = await secret('session', 'kelmo_beta_web_token');
      expectEqual((await service.call('GET', 'users/me', undefined, token)).json.username, 'admin', 'the service knows the session');
    },
  },
  {
    name: 'a remembered session survives a restart of the desktop and the service',
    async run(scope) {
      const page = await fresh(scope);
      await signInWith(page, { remember: true });
      await workspaceUser(page);
      const token = await secret('local', 'kelmo_beta_web_token');
      expectTrue(token, 'the token is kept');
      await restartBoth(page);
      expectEqual(await workspaceUser(page), 'operator · OPERATOR', 'the user pill after the restarts');
      expectEqual(await secret('local', 'kelmo_beta_web_token'), token, 'the same session');
    },
  },
  {
    name: 'a session-only sign-in ends with the desktop, and its refresh token signs in again at the restarted service',
    async run(scope) {
      const page = await fresh(scope);
      await signInWith(page);
      await workspaceUser(page);
      const first = await secret('session', 'kelmo_beta_web_token');
      const refresh = await secret('session', 'kelmo_desktop_refresh_token') ?? (await secret('local', 'kelmo_desktop_refresh_token'));
      await restartBoth(page);
      expectEqual(await workspaceUser(page), 'operator · OPERATOR', 'the user pill after the restarts');
      const token = await secret('local', 'kelmo_beta_web_token');
      expectTrue(token && token !== first, 'a new session');
      const rotated = await secret('local', 'kelmo_desktop_refresh_token');
      expectTrue(rotated && rotated !== refresh, 'the refresh token turned over');
      const reuse = await service.call('POST', 'auth/desktop-refresh', { refreshToken: refresh, deviceId: 'any' });
      expectEqual(reuse.status, 401, 'the used refresh token is refused');
    },
  },
  {
    name: 'Log out returns to the form, ends the session at the service, and a reload of the page stays signed out',
    async run(scope) {
      const page = await fresh(scope);
      await signInWith(page, { username: 'viewer', remember: true });
      await workspaceUser(page);
      const token = await secret('local', 'kelmo_beta_web_token');
      expectEqual((await service.call('GET', 'users/me', undefined, token)).status, 200, 'the session before Log out');
      await page.getByRole('button', { name: 'Log out' }).click();
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      await eventually(async () => (await service.call('GET', 'users/me', undefined, token)).status === 401, 'the old token refused');
      await eventually(async () => (await secret('local', 'kelmo_beta_web_token')) === null, 'the session forgotten');
      await page.reload();
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
    },
  },
  {
    name: 'a reset mail from the outbox opens the new-password view and sets the password',
    async run(scope) {
      const page = await fresh(scope);
      await page.getByLabel('Username').fill('manager');
      await page.getByRole('button', { name: 'Forgot password?' }).click();
      await page.getByRole('button', { name: 'Send reset link' }).click();
      await page.getByRole('status').filter({ hasText: 'If the account exists, a reset link has been sent.' }).waitFor();
      const mail = service.mail().filter((m) => m.username === 'manager').at(-1);
      expectTrue(mail?.link?.startsWith('/password-reset?token='), 'a mail with the link');
      await page.goto(`${serve.origin}${mail.link}`);
      await page.getByRole('heading', { name: 'Choose a new password' }).waitFor();
      await page.getByLabel('New password', { exact: true }).fill('manager-new-pass');
      await page.getByLabel('Confirm password', { exact: true }).fill('manager-new-pass');
      await page.getByRole('button', { name: 'Set new password' }).click();
      await page.getByRole('status').filter({ hasText: 'Your password has been changed. You can sign in now.' }).waitFor();
      await signInWith(page, { username: 'manager', password: 'manager-new-pass' });
      expectEqual(await workspaceUser(page), 'manager · MANAGER', 'signed in with the new password');
      expectEqual((await service.call('POST', 'auth/login', { username: 'manager', password: 'manager-pass' })).status, 401, 'the old password');
    },
  },
  {
    name: 'preferences saved on the service come back after a reload',
    async run(scope) {
      const page = await fresh(scope);
      await signInWith(page, { remember: true });
      await workspaceUser(page);
      await tabButton(page, 'Settings').click();
      const epochs = page.getByLabel('Training epochs');
      await eventually(async () => (await epochs.inputValue()) === '2500', 'the default epochs');
      await epochs.fill('3100');
      await page.getByLabel('Show reference curves').check();
      await page.getByRole('button', { name: 'Save defaults' }).click();
      await reads(page.getByTestId('preferences-status'), 'Settings saved.', 'the save status');
      await page.reload();
      await workspaceUser(page);
      await tabButton(page, 'Settings').click();
      await eventually(async () => (await page.getByLabel('Training epochs').inputValue()) === '3100', 'the saved epochs');
      expectTrue(await page.getByLabel('Show reference curves').isChecked(), 'the saved reference flag');
      const token = await secret('local', 'kelmo_beta_web_token');
      const stored = (await service.call('GET', 'preferences', undefined, token)).json;
      expectEqual([stored.trainingEpochs, stored.validationEpochs, stored.showReference], [3100, 1000, true], 'the stored record');
    },
  },
  {
    name: 'admin: a user is created, given another role and deleted; System shows the service versions and policy',
    async run(scope) {
      const page = await fresh(scope);
      await signInWith(page, { username: 'admin', password: service.adminPassword });
      await workspaceUser(page);
      await tabButton(page, 'Admin').click();
      await page.getByRole('button', { name: 'Users', exact: true }).click();
      const users = page.getByTestId('admin-users');
      await users.getByLabel('Username', { exact: true }).fill('tech');
      await users.getByLabel('Password', { exact: true }).fill('tech-pass');
      await users.getByRole('button', { name: 'Create user' }).click();
      const row = (name) => page.getByTestId('admin-user').filter({ has: page.getByText(name, { exact: true }) });
      await row('tech').waitFor();
      expectEqual((await service.call('POST', 'auth/login', { username: 'tech', password: 'tech-pass' })).json.userRole, 'USER', 'the new user signs in');
      await row('tech').getByRole('combobox', { name: 'Role' }).selectOption('OPERATOR');
      await row('tech').getByRole('button', { name: 'Save access' }).click();
      await eventually(async () => (await service.call('POST', 'auth/login', { username: 'tech', password: 'tech-pass' })).json?.userRole === 'OPERATOR', 'the role stored');
      page.once('dialog', (d) => d.accept());
      await row('tech').getByRole('button', { name: 'Delete user' }).click();
      await eventually(async () => (await row('tech').count()) === 0, 'the row gone');
      expectEqual((await service.call('POST', 'auth/login', { username: 'tech', password: 'tech-pass' })).status, 401, 'the deleted user');
      // The System tab shows what the service's capabilities say, nothing "unknown".
      await page.getByRole('button', { name: 'System', exact: true }).click();
      const value = (label) => page.getByTestId('admin-system').locator('div', { has: page.locator('dt', { hasText: label }) }).locator('dd');
      const capabilities = (await service.call('GET', 'capabilities')).json;
      await eventually(async () => (await value('Policy').innerText()) === 'accept-all', 'the policy shown');
      expectEqual(await value('Server').innerText(), capabilities.serverVersion, 'the server version');
      expectEqual(await value('Web minimum').innerText(), capabilities.clientCompatibility.web.minimumSupportedVersion, 'the web minimum');
      expectEqual(await value('Web latest').innerText(), capabilities.clientCompatibility.web.latestVersion, 'the web latest');
    },
  },
  {
    name: 'admin: a calibration upload registers the device, and another version can be made the active one',
    async run(scope) {
      const page = await fresh(scope);
      await signInWith(page, { username: 'admin', password: service.adminPassword });
      await workspaceUser(page);
      await tabButton(page, 'Admin').click();
      const card = page.getByTestId('admin-upload');
      for (const version of ['v1', 'v2']) {
        await card.getByLabel('Serial number').fill('MIC-7');
        await card.getByLabel('Calibration version').fill(version);
        await card.getByLabel('Calibration file').setInputFiles({ name: `${version}.json`, mimeType: 'application/json', buffer: Buffer.from(`{"v":"${version}"}`) });
        await card.getByRole('button', { name: 'Upload calibration' }).click();
        await reads(page.getByTestId('calibration-notice'), `Uploaded calibration ${version} for MIC-7.`, 'the upload notice');
      }
      await reads(page.getByTestId('admin-versions').locator('p').first(), 'Versions for MIC-7.', 'the device selected');
      await eventually(async () => (await page.getByTestId('admin-calibration').count()) === 2, 'two versions');
      const v1 = page.getByTestId('admin-calibration').filter({ hasText: 'v1' });
      await v1.getByRole('button', { name: 'Activate', exact: true }).click();
      await reads(page.getByTestId('calibration-notice'), 'Activated calibration v1.', 'the activation notice');
      const token = await service.signIn('admin', service.adminPassword);
      const [device] = (await service.call('GET', 'admin/devices?query=mic-7', undefined, token)).json;
      expectEqual(device.activeCalibrationVersion, 'v1', 'the active version on the service');
    },
  },
];

await runScript('service', cases, artifacts, [
  () => context?.close(),
  () => browser.close(),
  () => serve.stop(),
  () => service.close(),
  () => home.remove(),
]);
