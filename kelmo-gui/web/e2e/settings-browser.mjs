// Browser tests of the settings, trash and administration tabs against the fake cloud service: preferences
// by role with a save that works and one that fails, profile actions, restoring and purging trashed
// measurements, and the administrator's devices, calibrations, users and compatibility values.
//
//   node e2e/settings-browser.mjs <kelmo-desktop> <artifacts-dir>

import { startFakeCloud } from './fake-cloud/server.mjs';
import { eventually, expectEqual, expectTrue, fixedNow, freePort, launchBrowser, newContext, pauseTimers, privateHome, runTimers, startServe, runScript, scriptArguments, patient, settled } from './harness.mjs';

const { executable, artifacts } = scriptArguments('settings-browser.mjs');

const fake = await startFakeCloud();
const home = privateHome('kelmo-settings-');
const serve = await startServe(executable, home.home, await freePort());
const browser = await launchBrowser();

// A fresh fake world and a signed-in page on `tab`; `before` runs on the fresh world before sign-in.
let lastContext = null;
async function open(scope, { username = 'operator', tab = 'Settings', before } = {}) {
  await lastContext?.close().catch(() => {});
  fake.reset();
  before?.();
  const ctx = await newContext(browser, fake.url);
  lastContext = ctx;
  const page = await ctx.newPage();
  scope.page = page;
  await page.goto(serve.url);
  await page.getByLabel('Username').fill(username);
  await page.getByLabel('Password', { exact: true }).fill(`${username}-pass`);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByTestId('user-pill').waitFor({ timeout: patient(10000) });
  if (tab) await page.locator('.workspace-tabs').getByRole('button', { name: tab, exact: true }).click();
  return page;
}

const requests = (method, path) => fake.requests({ method, path });
const textOf = async (locator) => ((await locator.count()) > 0 ? (await locator.first().innerText()).trim() : null);
async function reads(locator, text, what) {
  await eventually(async () => (await textOf(locator)) === text, `${what} reads "${text}"`);
}
// One measurement "Panel" whose stored data set has these frequencies (the first selected on sign-in).
const seedPanel = (frequencies) => () => {
  const dataset = JSON.stringify({
    frequencies,
    coordinates: [[0, 0, 0]],
    pressures: { real: [frequencies.map(() => 1)], imag: [frequencies.map(() => 0)] },
    surfaceVertices: [[0, 0, 0]],
  });
  fake.seed({
    measurements: [{ id: 800, title: 'Panel', ownerUsername: 'operator', sourceDataPath: 'operator/panel.json' }],
    files: [{ path: 'operator/panel.json', text: dataset }],
  });
};
// The range card's fields once the panel's data set is read, showing the fallback range.
async function fallbackRange(page) {
  const card = page.getByTestId('range-card');
  const min = card.getByLabel('Frequency min');
  const max = card.getByLabel('Frequency max');
  await eventually(async () => (await min.count()) === 1 && (await min.inputValue()) === '125', 'the fallback range shown');
  return { card, min, max };
}
const hoursAhead = (h) => new Date(fixedNow.getTime() + h * 3_600_000).toISOString();

const settingsCases = [
  {
    name: 'a USER sees the summary unknown and no profiles card, and reads no profiles',
    async run(scope) {
      const page = await open(scope, { username: 'viewer' });
      await reads(page.getByTestId('default-summary'), 'Global default is currently using unknown.', 'the summary');
      expectEqual(await page.getByTestId('profiles-card').count(), 0, 'profiles cards');
      expectEqual(requests('GET', '/api/v1/experiment-profiles').length, 0, 'profile reads');
    },
  },
  {
    name: 'an OPERATOR sees the default summary, a read-only BUILTIN default and only the live custom profile',
    async run(scope) {
      const page = await open(scope);
      await reads(page.getByTestId('default-summary'), 'Global default is currently using adam with 200 sampled frequencies.', 'the summary');
      const def = page.getByTestId('default-profile');
      await def.locator('summary').click();
      expectTrue(await def.getByLabel('Config JSON').evaluate((e) => e.readOnly), 'the BUILTIN configuration is read-only');
      expectEqual(await def.getByRole('button').allInnerTexts(), ['Copy to custom'], 'the default card actions');
      expectEqual(await page.getByTestId('custom-profile').locator('summary strong').allInnerTexts(), ['Night sweep'], 'custom profiles');
      await def.getByRole('button', { name: 'Copy to custom' }).click();
      await reads(page.getByTestId('profile-notice'), "Copied 'Copy of Global default'.", 'the profile notice');
      expectEqual(requests('POST', '/api/v1/experiment-profiles/101/copy').map((r) => r.json), [{}], 'the copy body');
      await eventually(async () => (await page.getByTestId('custom-profile').count()) === 2, 'the copy listed');
    },
  },
  {
    name: 'preferences: a cleared field saves 0 with validationEpochs kept; a failed save shows its error and keeps the values',
    async run(scope) {
      const page = await open(scope);
      const epochs = page.getByLabel('Training epochs');
      // The form shows the same defaults before the answer: wait for the request, not for the text.
      await eventually(() => requests('GET', '/api/v1/preferences').length > 0, 'the preferences read');
      await epochs.fill('');
      await page.getByLabel('Show reference curves').check();
      // The page's timers stand still from the save on, so the confirmation is there to be read however
      // slowly a busy machine runs the page, and is gone exactly 2,500 ms after it showed.
      await pauseTimers(page);
      await page.getByRole('button', { name: 'Save defaults' }).click();
      await reads(page.getByTestId('preferences-status'), 'Settings saved.', 'the save status');
      await page.clock.runFor(2499);
      await settled(page);
      expectEqual(await textOf(page.getByTestId('preferences-status')), 'Settings saved.', 'the save status 2,499 ms later');
      await page.clock.runFor(1);
      await eventually(async () => (await page.getByTestId('preferences-status').count()) === 0, 'the save status gone after 2,500 ms');
      await runTimers(page);
      expectEqual(requests('PUT', '/api/v1/preferences').map((r) => r.json), [
        { trainingEpochs: 0, validationEpochs: 1000, learningRate: 0.001, showReference: true },
      ], 'the saved record');
      fake.script({ method: 'PUT', path: '/api/v1/preferences', status: 500, body: { message: 'Preferences store is down' } });
      await page.getByLabel('Learning rate').fill('0.002');
      await page.getByRole('button', { name: 'Save defaults' }).click();
      await reads(page.getByTestId('preferences-status'), 'Preferences store is down', 'the failure');
      expectEqual(await page.getByLabel('Learning rate').inputValue(), '0.002', 'the edit kept');
      expectTrue(await page.getByRole('button', { name: 'Save defaults' }).isEnabled(), 'save available again');
      await page.getByLabel('Learning rate').fill('0.003');
      expectEqual(await page.getByTestId('preferences-status').count(), 0, 'an edit clears the failure');
    },
  },
  {
    name: 'a MANAGER edits the BUILTIN default, cannot archive it, and sets a custom profile as the global default',
    async run(scope) {
      const page = await open(scope, { username: 'boss', before: () => fake.addUser({ username: 'boss', userRole: 'MANAGER' }) });
      const def = page.getByTestId('default-profile');
      await def.locator('summary').click();
      expectTrue(await def.getByRole('button', { name: 'Archive' }).isDisabled(), 'archive disabled on the default');
      await def.getByLabel('Description').fill('  Tuned  ');
      await def.getByRole('button', { name: 'Save profile' }).click();
      await reads(page.getByTestId('profile-notice'), "Saved 'Global default'.", 'the save notice');
      expectEqual(requests('PUT', '/api/v1/experiment-profiles/101')[0].json.description, 'Tuned', 'the trimmed description');
      const night = page.getByTestId('custom-profile').first();
      await night.locator('summary').click();
      fake.script({ method: 'PATCH', path: '/api/v1/experiment-profiles/103/archive', status: 500, body: { message: 'Conflict', details: 'Archive refused' } });
      await night.getByRole('button', { name: 'Archive' }).click();
      await reads(page.getByTestId('profile-notice'), 'Archive refused', 'the failure notice');
      expectEqual(await night.locator('summary strong').innerText(), 'Night sweep', 'the profile stays listed');
      await night.getByRole('button', { name: 'Set as global default' }).click();
      await reads(page.getByTestId('profile-notice'), "'Night sweep' is now the global default.", 'the default notice');
      await reads(page.getByTestId('default-profile').locator('summary strong'), 'Night sweep', 'the new default');
    },
  },
  {
    name: 'range: a reversed range cannot be saved; a save keeps the default and this source; use default clears them',
    async run(scope) {
      const page = await open(scope, { before: seedPanel([100, 250, 1000, 5000]) });
      const { card, min, max } = await fallbackRange(page);
      const save = card.getByRole('button', { name: 'Save range' });
      expectEqual(await max.inputValue(), '4000', 'the fallback maximum');
      expectTrue(await save.isDisabled(), 'nothing to save at the fallback');
      await min.fill('4500');
      expectTrue(await save.isDisabled(), 'a minimum above the maximum cannot be saved');
      await min.fill('200');
      await save.click();
      await reads(card.getByTestId('range-hint'), 'Saved range for standard runs in this browser.', 'the saved hint');
      const stored = await page.evaluate(() => localStorage.getItem('kelmo_beta_web_frequency_ranges:operator'));
      expectEqual(JSON.parse(stored), { __default__: [200, 4000], 'source:operator/panel.json': [200, 4000] }, 'the stored ranges');
      await card.getByRole('button', { name: 'Use default' }).click();
      await reads(card.getByTestId('range-hint'), 'Using the global default range for standard runs.', 'the reset hint');
      expectEqual(await min.inputValue(), '125', 'back to the global default range');
      expectEqual(await page.evaluate(() => localStorage.getItem('kelmo_beta_web_frequency_ranges:operator')), null, 'nothing stored');
    },
  },
  {
    name: 'range: a range edited without saving is the one Start analysis sends, and it is still shown on return',
    async run(scope) {
      const page = await open(scope, { before: seedPanel([100, 250, 500, 1000, 5000]) });
      const { card, min, max } = await fallbackRange(page);
      await min.fill('250');
      await max.fill('500');
      await page.locator('.workspace-tabs').getByRole('button', { name: 'Analysis', exact: true }).click();
      const start = page.getByTestId('analysis-hero').getByRole('button', { name: 'Start analysis' });
      await eventually(() => start.isEnabled(), 'Start analysis enabled');
      await start.click();
      await eventually(() => requests('POST', '/api/v1/jobs').length === 1, 'the job sent');
      const [job] = requests('POST', '/api/v1/jobs');
      expectEqual([job.json.freqMin, job.json.freqMax], [250, 500], 'the edited range sent');
      await page.locator('.workspace-tabs').getByRole('button', { name: 'Settings', exact: true }).click();
      expectEqual([await min.inputValue(), await max.inputValue()], ['250', '500'], 'the edited range still shown');
    },
  },
  {
    name: 'range: a range edited before the profiles\' training range arrives stays',
    async run(scope) {
      const profiles = '/api/v1/experiment-profiles';
      const page = await open(scope, {
        before: () => {
          seedPanel([100, 250, 500, 1000, 2000, 5000])();
          fake.hold({ method: 'GET', path: profiles });
        },
      });
      // While the page's read waits, the global default's training range becomes 200-2000 Hz.
      const service = (path, init = {}, token) =>
        fetch(`${fake.url}/api/v1/${path}`, { ...init, headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) } });
      const { jwtToken } = await (await service('auth/login', { method: 'POST', body: JSON.stringify({ username: 'admin', password: 'admin-pass' }) })).json();
      const training = { epochs: 2500, learningRate: 0.001, targetFrequencyCount: 200, freqMin: 200, freqMax: 2000 };
      const saved = await service('experiment-profiles/101', { method: 'PUT', body: JSON.stringify({ name: 'Global default', configJson: JSON.stringify({ optimizer: { type: 'adam' }, training }) }) }, jwtToken);
      expectEqual(saved.status, 200, 'the default profile changed');
      await eventually(() => fake.held({ method: 'GET', path: profiles }).waiting > 0, 'the profiles read held');
      const { card, min, max } = await fallbackRange(page);
      await min.fill('250');
      await max.fill('500');
      fake.release({ method: 'GET', path: profiles });
      await reads(card.locator('p.muted').first(), 'Global default training range is 200-2000 Hz. This panel overrides that range for standard runs.', 'the late training range');
      expectEqual([await min.inputValue(), await max.inputValue()], ['250', '500'], 'the edited range kept');
    },
  },
];

const trashSeed = {
  measurements: [
    { id: 700, title: 'Kept long', ownerUsername: 'operator', state: 'TRASHED', deletedAt: '2026-05-15T10:00:00.000Z', purgeAfter: hoursAhead(36), projectName: 'Hall' },
    { id: 701, title: 'Nearly gone', ownerUsername: 'operator', state: 'TRASHED', deletedAt: null, purgeAfter: hoursAhead(12), sourceDataPath: 'operator/n.json' },
    { id: 702, title: 'No date', ownerUsername: 'operator', state: 'TRASHED', purgeAfter: null },
    { id: 703, title: 'Active one', ownerUsername: 'operator', measuredAt: '2026-05-01T00:00:00.000Z' },
  ],
};
const item = (page, title) => page.getByTestId('trash-item').filter({ hasText: title });

const trashCases = [
  {
    name: 'trash: read only on its tab; days left, purge date and project per item',
    async run(scope) {
      const page = await open(scope, { tab: null, before: () => fake.seed(trashSeed) });
      await page.waitForTimeout(300);
      expectEqual(requests('GET', '/api/v1/measurements').filter((r) => r.query.state === 'TRASHED').length, 0, 'trash reads on another tab');
      await page.locator('.workspace-tabs').getByRole('button', { name: 'Trash', exact: true }).click();
      await item(page, 'Kept long').waitFor();
      const line = async (title) => (await item(page, title).innerText()).replace(/\s+/g, ' ');
      expectTrue((await line('Kept long')).includes('Deleted 15 May 2026, 11:00'), `deleted date: ${await line('Kept long')}`);
      expectTrue((await line('Kept long')).includes('2 days left') && (await line('Kept long')).includes('Hall'), 'two days, Hall');
      expectTrue((await line('Nearly gone')).includes('1 day left') && (await line('Nearly gone')).includes('Deleted —'), 'one day, no date');
      expectTrue((await line('No date')).includes('Purge date unavailable') && (await line('No date')).includes('Unsorted'), 'no purge date');
    },
  },
  {
    name: 'trash: restore puts the record back, a failed restore keeps the item, delete asks first',
    async run(scope) {
      const page = await open(scope, { tab: 'Trash', before: () => fake.seed(trashSeed) });
      fake.script({ method: 'POST', path: '/api/v1/measurements/702/restore', status: 500, body: { message: 'Restore refused' } });
      await item(page, 'No date').getByRole('button', { name: 'Restore' }).click();
      await reads(page.getByTestId('workspace-notice'), 'Restore refused', 'the failure notice');
      expectEqual(await item(page, 'No date').count(), 1, 'the item stays');
      await item(page, 'Kept long').getByRole('button', { name: 'Restore' }).click();
      await reads(page.getByTestId('workspace-notice'), "Restored measurement 'Kept long'.", 'the restore notice');
      await eventually(async () => (await item(page, 'Kept long').count()) === 0, 'the item gone');
      expectEqual(fake.snapshot().measurements.find((m) => m.id === 700).state, 'ACTIVE', 'restored on the service');
      page.once('dialog', (d) => d.dismiss());
      await item(page, 'Nearly gone').getByRole('button', { name: 'Delete forever' }).click();
      await page.waitForTimeout(200);
      expectEqual(requests('DELETE', '/api/v1/measurements/701/permanent').length, 0, 'nothing sent after a dismissal');
      let asked = '';
      page.once('dialog', (d) => {
        asked = d.message();
        void d.accept();
      });
      await item(page, 'Nearly gone').getByRole('button', { name: 'Delete forever' }).click();
      await reads(page.getByTestId('workspace-notice'), "Permanently deleted 'Nearly gone'.", 'the purge notice');
      expectEqual(asked, "Delete 'Nearly gone' forever? This cannot be undone.", 'the confirmation');
      expectEqual(requests('DELETE', '/api/v1/measurements/701/permanent')[0].query, { confirm: 'true' }, 'the confirmation flag');
    },
  },
];

const adminCases = [
  {
    name: 'admin: search narrows the devices, an empty result clears the selection',
    async run(scope) {
      const before = () =>
        fake.seedDevices([
          { serialNumber: 'MIC-1', displayName: 'Lab kit', modelName: 'KELMO Mic', versions: [{ version: 'v1', active: true }, { version: 'v2' }] },
          { serialNumber: 'ARRAY-9', modelName: 'Array', ownerUsername: 'ana', versions: [{ version: '2026-01-01' }] },
        ]);
      const page = await open(scope, { username: 'admin', tab: 'Admin', before });
      const versions = page.getByTestId('admin-versions');
      await reads(versions.locator('p').first(), 'Versions for MIC-1.', 'the first device selected');
      await eventually(async () => (await page.getByTestId('admin-calibration').count()) === 2, 'two versions');
      const v2 = page.getByTestId('admin-calibration').filter({ hasText: 'v2' });
      expectTrue(await v2.getByRole('button', { name: 'Deactivate' }).isDisabled(), 'an inactive version cannot be deactivated');
      await v2.getByRole('button', { name: 'Activate', exact: true }).click();
      await reads(page.getByTestId('calibration-notice'), 'Activated calibration v2.', 'the activation notice');
      await page.getByLabel('Search').fill('ANA');
      await eventually(async () => (await page.getByTestId('admin-device').count()) === 1, 'one device found');
      await reads(versions.locator('p').first(), 'Versions for ARRAY-9.', 'the selection moved');
      await page.getByLabel('Search').fill('nothing here');
      await reads(page.getByTestId('admin-devices').locator('p').last(), 'No devices found. Upload a calibration to register one.', 'the empty list');
      await reads(versions.locator('p').last(), 'Select a device or upload a new calibration.', 'the cleared selection');
      expectEqual(requests('GET', '/api/v1/admin/devices').at(-1).query, { query: 'nothing here', limit: '50' }, 'the search query');
    },
  },
  {
    name: 'admin: an upload without a file calls nothing; one with a date sends it in UTC and keeps the form',
    async run(scope) {
      const page = await open(scope, { username: 'admin', tab: 'Admin' });
      const card = page.getByTestId('admin-upload');
      await card.getByLabel('Serial number').fill(' MIC-5 ');
      await card.getByLabel('Calibration version').fill('2026-05-16');
      await card.getByRole('button', { name: 'Upload calibration' }).click();
      await reads(page.getByTestId('upload-message'), 'Serial number, calibration version, and file are required.', 'the required text');
      expectEqual(requests('POST', '/api/v1/admin/devices/MIC-5/calibrations').length, 0, 'no upload call');
      await card.getByLabel('Calibration file').setInputFiles({ name: 'cal.json', mimeType: 'application/json', buffer: Buffer.from('{"k":1}') });
      await card.getByLabel('Effective from').fill('2026-05-16T10:00');
      await card.getByRole('button', { name: 'Upload calibration' }).click();
      await reads(page.getByTestId('calibration-notice'), 'Uploaded calibration 2026-05-16 for MIC-5.', 'the upload notice');
      const parts = Object.fromEntries(requests('POST', '/api/v1/admin/devices/MIC-5/calibrations')[0].parts.map((p) => [p.name, p.text]));
      expectEqual(parts.effectiveFrom, '2026-05-16T09:00:00.000Z', 'the effective time in UTC');
      expectEqual(parts.activate, 'true', 'activated by default');
      expectEqual('displayName' in parts, false, 'a blank optional is left out');
      expectEqual(await card.getByLabel('Serial number').inputValue(), ' MIC-5 ', 'the form keeps its values');
      await reads(page.getByTestId('admin-versions').locator('p').first(), 'Versions for MIC-5.', 'the uploaded device selected');
    },
  },
  {
    name: 'admin: a short password and a 409 keep the create form; deletion rules; demoting oneself lands on settings',
    async run(scope) {
      const page = await open(scope, { username: 'admin', tab: 'Admin' });
      await page.getByRole('button', { name: 'Users', exact: true }).click();
      const users = page.getByTestId('admin-users');
      await users.getByLabel('Username', { exact: true }).fill('operator');
      await users.getByLabel('Password', { exact: true }).fill('short');
      await users.getByRole('button', { name: 'Create user' }).click();
      await reads(page.getByTestId('admin-form-message'), 'The password must have at least 8 characters.', 'the password rule');
      await users.getByLabel('Password', { exact: true }).fill('operator-pass');
      await users.getByRole('button', { name: 'Create user' }).click();
      await reads(page.getByTestId('admin-notice'), "User 'operator' already exists.", 'the conflict');
      expectEqual(await users.getByLabel('Username', { exact: true }).inputValue(), 'operator', 'the form kept');
      const row = (name) => page.getByTestId('admin-user').filter({ has: page.getByText(name, { exact: true }) });
      expectTrue(await row('admin').getByRole('button', { name: 'Delete user' }).isDisabled(), 'no deleting oneself');
      expectTrue(await row('viewer').getByRole('button', { name: 'Delete user' }).isEnabled(), 'others may be deleted');
      await row('admin').getByRole('combobox', { name: 'Role' }).selectOption('MANAGER');
      await row('admin').getByRole('button', { name: 'Save access' }).click();
      await eventually(async () => (await page.locator('section[data-tab="settings"]').count()) === 1, 'the settings tab shown');
      expectEqual(await page.locator('.workspace-tabs').getByRole('button', { name: 'Admin' }).count(), 0, 'the admin tab gone');
      expectTrue((await page.getByTestId('user-pill').innerText()).includes('MANAGER'), 'the held user has the new role');
    },
  },
  {
    name: 'admin: System shows the diagnostics without clientCompatibility, and a failed capability read',
    async run(scope) {
      const page = await open(scope, { username: 'admin', tab: 'Admin' });
      await page.getByRole('button', { name: 'System', exact: true }).click();
      const value = (label) => page.getByTestId('admin-system').locator('div', { has: page.locator('dt', { hasText: label }) }).locator('dd');
      await reads(value('Web minimum'), '0.0.1', 'web minimum from the diagnostics');
      await reads(value('Web latest'), '0.0.3', 'web latest from the diagnostics');
      await reads(value('Policy'), 'unknown', 'no policy');
      const failing = await open(scope, {
        username: 'admin',
        tab: 'Admin',
        before: () => fake.script({ method: 'GET', path: '/api/v1/capabilities', status: 500, body: { message: 'Capabilities offline' }, times: 0 }),
      });
      await failing.getByRole('button', { name: 'System', exact: true }).click();
      await reads(failing.getByTestId('capabilities-error'), 'Capabilities check failed: Capabilities offline', 'the failure');
    },
  },
];

const cases = [...settingsCases, ...trashCases, ...adminCases];
await runScript('settings', cases, artifacts, [
  () => lastContext?.close(),
  () => browser.close(),
  () => serve.stop(),
  () => fake.close(),
  () => home.remove(),
]);
