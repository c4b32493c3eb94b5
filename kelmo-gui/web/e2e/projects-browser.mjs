// Browser tests of the projects screen against the fake cloud service: projects, nesting and moves by
// drag-and-drop, dropped JSON files, autosave, data-set loads, sharing, photos and the stored expansion.
//
//   node e2e/projects-browser.mjs <kelmo-desktop> <artifacts-dir>

import { startFakeCloud } from './fake-cloud/server.mjs';
import { bridgeAnswer, eventually, expectEqual, expectTrue, forgetStoredSession, freePort, launchBrowser, newContext, pauseTimers, privateHome, runTimers, startServe, runScript, scriptArguments, patient, settled } from './harness.mjs';

const { executable, artifacts } = scriptArguments('projects-browser.mjs');

const fake = await startFakeCloud();
const home = privateHome('kelmo-projects-');
const serve = await startServe(executable, home.home, await freePort());
const browser = await launchBrowser();

const dataset = (id) =>
  JSON.stringify({
    clientMeasurementId: id,
    frequencies: [125, 250, 500],
    coordinates: [[0, 0, 0], [0.1, 0, 0]],
    pressures: { real: [[1, 1, 1], [1, 1, 1]], imag: [[0, 0, 0], [0, 0, 0]] },
    surfaceVertices: [[0, 0, 0]],
    metadata: { measurement: { profile: '4x4_18mic', measuredAt: '2026-05-16T09:30:00.000Z' } },
  });

// A fresh fake world and a signed-in page on the projects tab; `before` runs on the fresh world.
let lastContext = null;
async function open(scope, { username = 'operator', seed = {}, timezoneId, before } = {}) {
  await lastContext?.close().catch(() => {});
  // The fresh world refuses the previous case's session: no first call of the page goes out under it.
  await forgetStoredSession(serve);
  fake.reset();
  const seeded = fake.seed(seed);
  before?.();
  const ctx = timezoneId
    ? await browser.newContext({ locale: 'en-GB', timezoneId, viewport: { width: 1220, height: 820 } })
    : await newContext(browser, fake.url);
  if (timezoneId) {
    // The same allowance for a busy machine as the harness's own contexts.
    ctx.setDefaultTimeout(patient(8000));
    ctx.setDefaultNavigationTimeout(patient(30000));
    await ctx.addInitScript((base) => window.localStorage.setItem('kelmo_api_base_url', base), fake.url);
  }
  lastContext = ctx;
  const page = await ctx.newPage();
  scope.page = page;
  scope.context = ctx;
  await page.goto(serve.url);
  await page.getByLabel('Username').fill(username);
  await page.getByLabel('Password', { exact: true }).fill(`${username}-pass`);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByTestId('user-pill').waitFor({ timeout: patient(10000) });
  await page.getByRole('button', { name: 'Projects', exact: true }).click();
  await page.getByRole('complementary', { name: 'Projects' }).waitFor();
  return { page, ids: seeded.projectIds };
}

const sidebar = (page) => page.getByRole('complementary', { name: 'Projects' });
const notice = (page) => page.getByTestId('workspace-notice');
// The projects screen's own sidebar (the measurement tab's organizer stays mounted beside it, hidden).
const group = (page, id) => sidebar(page).locator(`li.tree-project[data-project-id="${id}"]`);
const row = (page, id) => sidebar(page).locator(`li[data-measurement-id="${id}"] > button`);
const expand = (page, name) => sidebar(page).getByRole('button', { name: new RegExp(`^${name}`), expanded: false }).first().click();
const requests = (method, path) => fake.requests({ method, path });
async function noticeReads(page, text) {
  await eventually(async () => (await notice(page).count()) > 0 && (await notice(page).innerText()) === text, `notice "${text}"`);
}

// Fires the web view's drop events at `target` with typed data built in the page (and files when given).
async function dropData(page, target, data, files = []) {
  const transfer = await page.evaluateHandle(
    ({ data, files }) => {
      const dt = new DataTransfer();
      for (const [type, value] of Object.entries(data)) dt.setData(type, value);
      for (const f of files) dt.items.add(new File([f.text], f.name, { type: f.type }));
      return dt;
    },
    { data, files },
  );
  await target.dispatchEvent('dragover', { dataTransfer: transfer });
  await target.dispatchEvent('drop', { dataTransfer: transfer });
}

// Presses Enter on `control` as a keyboard user does and waits for that to click the file input `input`
// (the click that opens the chooser, held back here), then hands the input `file`.
async function chooseFromKeyboard(control, input, file) {
  await input.evaluate((element) =>
    element.addEventListener('click', (event) => (event.preventDefault(), (element.dataset.clicked = 'yes')), { once: true }),
  );
  await control.press('Enter');
  await eventually(async () => (await input.getAttribute('data-clicked')) === 'yes', 'the file input clicked from the keyboard');
  await input.setInputFiles(file);
}

const owner = 'operator';
const twoProjects = {
  projects: [
    { id: 100, name: 'Office', ownerUsername: owner },
    { id: 101, name: 'Wing', ownerUsername: owner },
  ],
  measurements: [
    { id: 200, title: 'Panel A', ownerUsername: owner, projectId: 100, sourceDataPath: 'operator/a.json' },
    { id: 201, title: 'Panel B', ownerUsername: owner, projectId: 101, sourceDataPath: 'operator/b.json' },
    { id: 202, title: 'Loose', ownerUsername: owner, projectId: null, sourceDataPath: 'operator/c.json' },
  ],
  files: [
    { path: 'operator/a.json', text: dataset('a') },
    { path: 'operator/b.json', text: dataset('b') },
    { path: 'operator/c.json', text: dataset('c') },
  ],
};

const cases = [
  {
    name: 'a project is created, renamed, archived, unarchived and deleted',
    async run(scope) {
      const { page } = await open(scope);
      await sidebar(page).getByRole('button', { name: 'New project' }).click();
      await sidebar(page).getByPlaceholder('Project name').fill('  Lab  ');
      await sidebar(page).getByRole('button', { name: 'Create' }).click();
      await noticeReads(page, "Project 'Lab' created.");
      await sidebar(page).getByRole('button', { name: 'Lab actions' }).click();
      await page.getByRole('menuitem', { name: 'Rename project' }).click();
      await sidebar(page).getByLabel('Project name').fill('Lab 2');
      await sidebar(page).getByRole('button', { name: 'Save rename' }).click();
      await noticeReads(page, "Renamed project to 'Lab 2'.");
      await sidebar(page).getByRole('button', { name: 'Lab 2 actions' }).click();
      await page.getByRole('menuitem', { name: 'Archive project' }).click();
      await noticeReads(page, "Archived 'Lab 2'.");
      await sidebar(page).getByRole('button', { name: /^Archived projects \(1\)/ }).click();
      await sidebar(page).getByRole('button', { name: 'Lab 2 actions' }).click();
      await page.getByRole('menuitem', { name: 'Unarchive project' }).click();
      await noticeReads(page, "Unarchived 'Lab 2'.");
      await sidebar(page).getByRole('button', { name: 'Lab 2 actions' }).click();
      await page.getByRole('menuitem', { name: 'Delete project' }).click();
      await noticeReads(page, "Deleted 'Lab 2'.");
      expectEqual(fake.snapshot().projects.length, 0, 'projects left');
      // The last project gone, the list is read empty: neither sidebar shows the offline copy of it.
      await sidebar(page).getByRole('button', { name: 'Lab 2 actions' }).waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Measurement', exact: true }).click();
      const organizer = page.locator('section[data-tab="measurement"]').getByRole('complementary', { name: 'Measurements' });
      await organizer.waitFor();
      expectEqual(await organizer.locator('li.tree-project').count(), 0, 'no project in the organizer');
    },
  },
  {
    name: 'a project deleted here or elsewhere does not come back from the offline copy when the list cannot be read',
    async run(scope) {
      const seed = { ...twoProjects, projects: [...twoProjects.projects, { id: 102, name: 'Lab', ownerUsername: owner }, { id: 103, name: 'Annex', ownerUsername: owner }] };
      const { page } = await open(scope, { seed });
      const cached = async () =>
        (await bridgeAnswer(serve, 'list_project_snapshots', { request: { ownerUsername: owner } })).map((p) => p.name).join(',');
      await eventually(async () => (await cached()) === 'Annex,Lab,Office,Wing', 'every project in the offline copy');
      // Annex deleted by another client of the service: the next list read that succeeds drops it.
      const other = await (await fetch(`${fake.url}/api/v1/auth/login`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: owner, password: `${owner}-pass` }) })).json();
      const gone = await fetch(`${fake.url}/api/v1/projects/103`, { method: 'DELETE', headers: { Authorization: `Bearer ${other.jwtToken}` } });
      expectTrue(gone.ok, `Annex deleted elsewhere (${gone.status})`);
      await sidebar(page).getByRole('button', { name: 'Annex actions' }).waitFor({ state: 'detached', timeout: patient(15000) });
      await eventually(async () => (await cached()) === 'Lab,Office,Wing', 'the offline copy without Annex', 15000);
      // From here the list cannot be read: Lab, deleted on this page, leaves the copy by its delete alone.
      fake.script({ method: 'GET', path: '/api/v1/projects', status: 503, body: { message: 'Service unavailable' }, times: 0 });
      await sidebar(page).getByRole('button', { name: 'Lab actions' }).click();
      await page.getByRole('menuitem', { name: 'Delete project' }).click();
      await noticeReads(page, "Deleted 'Lab'.");
      await eventually(async () => (await cached()) === 'Office,Wing', 'the offline copy without Lab');
      // After a reload the sidebar shows the offline copy, without either.
      await page.reload();
      await page.getByTestId('user-pill').waitFor({ timeout: patient(10000) });
      await page.getByRole('button', { name: 'Projects', exact: true }).click();
      await group(page, 100).waitFor({ timeout: patient(10000) });
      expectEqual(await sidebar(page).locator('li.tree-project').evaluateAll((rows) => rows.map((r) => r.dataset.projectId)), ['100', '101'], 'projects shown offline');
      fake.unscript({ path: '/api/v1/projects' });
    },
  },
  {
    name: 'a project with a measurement offers only the blocked delete',
    async run(scope) {
      const { page } = await open(scope, { seed: twoProjects });
      await sidebar(page).getByRole('button', { name: 'Office actions' }).click();
      const entry = page.getByRole('menuitem', { name: 'Delete blocked: move measurements out first' });
      expectTrue(await entry.isDisabled(), 'the blocked delete is disabled');
    },
  },
  {
    name: 'projects nest and un-nest by drag; a project onto its own child does nothing',
    async run(scope) {
      const { page } = await open(scope, { seed: twoProjects });
      await dropData(page, group(page, 100), { 'application/x-kelmo-project-id': '101' });
      await noticeReads(page, "Moved project 'Wing' into another project.");
      await eventually(() => fake.snapshot().projects.find((p) => p.id === 101).parentProjectId === 100, 'Wing under Office');
      fake.clearRequests();
      await expand(page, 'Office');
      await dropData(page, group(page, 101), { 'application/x-kelmo-project-id': '100' });
      expectEqual(requests('PATCH', '/api/v1/projects/100/parent').length, 0, 'no cycle sent');
      await dropData(page, sidebar(page).locator('[data-unsorted="true"]'), { 'application/x-kelmo-project-id': '101' });
      await noticeReads(page, "Moved project 'Wing' to the root level.");
      expectEqual(fake.snapshot().projects.find((p) => p.id === 101).parentProjectId, null, 'Wing at the root');
    },
  },
  {
    name: 'one press moves from one project\'s menu to another\'s; a cleared selection leaves the bulk move closed',
    async run(scope) {
      const { page } = await open(scope, { seed: twoProjects });
      await sidebar(page).getByRole('button', { name: 'Office actions' }).click();
      await group(page, 100).getByRole('menu').waitFor();
      await sidebar(page).getByRole('button', { name: 'Wing actions' }).click();
      await group(page, 101).getByRole('menu').waitFor();
      expectEqual(await group(page, 100).getByRole('menu').count(), 0, 'the first menu closed');

      await expand(page, 'Office');
      await expand(page, 'Wing');
      await row(page, 200).click();
      await row(page, 201).click({ modifiers: ['Control'] });
      await sidebar(page).getByRole('button', { name: 'Move 2' }).click();
      await sidebar(page).getByRole('button', { name: 'Move', exact: true }).waitFor();
      await sidebar(page).getByRole('button', { name: 'Clear', exact: true }).click();
      await row(page, 200).click();
      await sidebar(page).locator('li.tree-measurement.is-selected[data-measurement-id="200"]').waitFor();
      expectEqual(await sidebar(page).getByRole('button', { name: 'Move', exact: true }).count(), 0, 'the bulk move stays closed');
    },
  },
  {
    name: 'moving two measurements, one already in the target, moves only the other',
    async run(scope) {
      const { page } = await open(scope, { seed: twoProjects });
      await expand(page, 'Office');
      await expand(page, 'Wing');
      await row(page, 200).click();
      await row(page, 201).click({ modifiers: ['Control'] });
      await sidebar(page).getByRole('button', { name: 'Move 2' }).click();
      await sidebar(page).getByLabel('Project', { exact: true }).selectOption({ label: 'Wing' });
      fake.clearRequests();
      await sidebar(page).getByRole('button', { name: 'Move', exact: true }).click();
      await noticeReads(page, "Moved 'Panel A' into 'Wing'.");
      expectEqual(requests('PATCH', '/api/v1/measurements/bulk')[0].json, { updates: [{ id: 200, projectId: 101 }] }, 'bulk body');
    },
  },
  {
    name: 'dropped JSON files become records in the project; a non-JSON file is skipped',
    async run(scope) {
      const { page } = await open(scope, { seed: twoProjects });
      await dropData(page, group(page, 101), {}, [
        { name: 'room-1.json', type: 'application/json', text: dataset('r1') },
        { name: 'room-2.json', type: '', text: dataset('r2') },
        { name: 'photo.png', type: 'image/png', text: 'png' },
      ]);
      await noticeReads(page, 'Created 2 measurement(s). 1 skipped (non-JSON).');
      const made = fake.snapshot().measurements.filter((m) => m.sourceType === 'JSON_UPLOAD');
      expectEqual(made.map((m) => [m.title, m.projectId, m.clientRef]), [['room-1.json', 101, 'r1'], ['room-2.json', 101, 'r2']], 'records');
      await page.getByTestId('editor-title').filter({ hasText: 'room-2.json' }).waitFor();
      // Nothing was edited: moving on (which sends a waiting save at once) saves nothing for the new record,
      // as an edit of the next one, saved 700 ms later, shows.
      const unsorted = sidebar(page).getByRole('button', { name: /^Unsorted/, expanded: false });
      if ((await unsorted.count()) > 0) await unsorted.first().click();
      await row(page, 202).click();
      await page.getByTestId('editor-title').filter({ hasText: 'Loose' }).waitFor();
      await page.getByLabel('Material').fill('Felt');
      await eventually(() => requests('PATCH', '/api/v1/measurements/202/metadata').length === 1, 'the edit saved');
      const saves = fake.requests({ method: 'PATCH' }).filter((r) => r.path !== '/api/v1/measurements/202/metadata');
      expectEqual(saves.map((r) => r.path), [], 'no save without an edit');
      expectEqual(fake.snapshot().measurements.filter((m) => m.title.startsWith('room-')).map((m) => m.sourceType), ['JSON_UPLOAD', 'JSON_UPLOAD'], 'source types kept');
    },
  },
  {
    name: 'autosave sends one PATCH 700 ms after the last key, with the listed project',
    async run(scope) {
      const { page } = await open(scope, { seed: twoProjects });
      await expand(page, 'Office');
      await row(page, 200).click();
      await page.getByTestId('editor-title').filter({ hasText: 'Panel A' }).waitFor();
      fake.clearRequests();
      // The page's timers stand still from here and move only as the test moves them, so the keys are
      // "quick" and the delays exact however slowly a busy machine runs the page.
      await pauseTimers(page);
      await page.getByLabel('Material').pressSequentially('Foam', { delay: 40 });
      const path = '/api/v1/measurements/200/metadata';
      await page.clock.runFor(699);
      await settled(page);
      expectEqual(requests('PATCH', path).length, 0, 'no PATCH 699 ms after the last key');
      await page.clock.runFor(1);
      await page.getByTestId('autosave-chip').filter({ hasText: 'Saved' }).waitFor();
      const sent = requests('PATCH', path);
      expectEqual(sent.length, 1, 'one PATCH');
      expectEqual([sent[0].json.materialName, sent[0].json.projectId], ['Foam', 100], 'PATCH body');
      // "Saved" stays 1,800 ms, then the chip is back at rest.
      await page.clock.runFor(1799);
      await settled(page);
      expectEqual(await page.getByTestId('autosave-chip').innerText(), 'Saved', 'saved after 1,799 ms');
      await page.clock.runFor(1);
      await page.getByTestId('autosave-chip').filter({ hasText: 'Autosave' }).waitFor();
      await runTimers(page);
    },
  },
  {
    name: 'a held autosave is followed by the newer snapshot only after it settles',
    async run(scope) {
      const { page } = await open(scope, { seed: twoProjects });
      await expand(page, 'Office');
      await row(page, 200).click();
      await page.getByTestId('editor-title').filter({ hasText: 'Panel A' }).waitFor();
      const path = '/api/v1/measurements/200/metadata';
      fake.hold({ method: 'PATCH', path });
      await page.getByLabel('Material').fill('Foam');
      await eventually(() => fake.held({ method: 'PATCH', path }).waiting === 1, 'first PATCH held');
      await page.getByLabel('Material').fill('Foam 2');
      await page.getByTestId('autosave-chip').filter({ hasText: 'Saving...' }).waitFor();
      expectEqual(fake.held({ method: 'PATCH', path }).waiting, 1, 'still one in flight');
      fake.release({ method: 'PATCH', path });
      await eventually(() => fake.snapshot().measurements.find((m) => m.id === 200).materialName === 'Foam 2', 'newest saved');
      expectEqual(requests('PATCH', path).map((r) => r.json.materialName), ['Foam', 'Foam 2'], 'PATCH order');
    },
  },
  {
    name: 'a switch inside 700 ms sends the pending save for its own measurement; a failure offers Retry save',
    async run(scope) {
      const { page } = await open(scope, { seed: twoProjects });
      await expand(page, 'Office');
      await expand(page, 'Wing');
      await row(page, 200).click();
      await page.getByTestId('editor-title').filter({ hasText: 'Panel A' }).waitFor();
      // The page's timers stand still while the title is typed and the row switched: the switch comes inside
      // the 700 ms however slowly a busy machine runs the page.
      await pauseTimers(page);
      await page.getByLabel('Title').fill('Panel A2');
      await row(page, 201).click();
      await eventually(() => requests('PATCH', '/api/v1/measurements/200/metadata').length === 1, 'pending save sent');
      await runTimers(page);
      expectEqual(requests('PATCH', '/api/v1/measurements/200/metadata')[0].json.title, 'Panel A2', 'saved for its own record');
      expectEqual(requests('PATCH', '/api/v1/measurements/201/metadata').length, 0, 'nothing for the next');
      fake.script({ method: 'PATCH', path: '/api/v1/measurements/201/metadata', status: 500, body: { message: 'Disk full' } });
      await page.getByLabel('Notes').fill('n');
      await page.getByTestId('autosave-chip').filter({ hasText: 'Save failed' }).waitFor();
      expectEqual(await page.getByTestId('autosave-chip').getAttribute('title'), 'Disk full', 'error tooltip');
      await page.getByRole('button', { name: 'Retry save' }).click();
      await page.getByTestId('autosave-chip').filter({ hasText: 'Saved' }).waitFor();
    },
  },
  {
    name: 'an overtaken data-set load leaves no trace',
    async run(scope) {
      const { page } = await open(scope, { seed: twoProjects });
      await expand(page, 'Wing');
      await expand(page, 'Unsorted');
      await page.getByRole('tab', { name: 'Source data' }).click();
      // the first measurement is selected and its set loaded before the loads are held
      await page.getByText('Current source: operator/a.json').waitFor();
      await page.locator('.dataset-summary dd', { hasText: '3' }).first().waitFor();
      const path = '/api/v1/files/content';
      fake.hold({ method: 'GET', path });
      await row(page, 201).click();
      await eventually(() => fake.held({ method: 'GET', path }).waiting === 1, 'b held');
      await row(page, 202).click();
      await eventually(() => fake.held({ method: 'GET', path }).waiting === 2, 'c held');
      fake.release({ method: 'GET', path, which: 'last' });
      await page.locator('.dataset-summary dd', { hasText: '3' }).first().waitFor();
      fake.release({ method: 'GET', path });
      await eventually(() => requests('GET', path).length === 3, 'every load answered');
      await page.getByText('Current source: operator/c.json').waitFor();
      expectEqual(await page.locator('.dataset-summary dd').allInnerTexts(), ['c.json', '3', '2', '1'], 'the later set stays');
    },
  },
  {
    name: 'sharing as owner and as viewer',
    async run(scope) {
      const { page } = await open(scope, { seed: twoProjects });
      const card = page.getByRole('region', { name: 'Sharing' });
      await card.getByText('Private project. Add a username to share it.').waitFor();
      await card.getByPlaceholder('username').fill('viewer');
      await card.getByRole('button', { name: 'Add / update' }).click();
      await noticeReads(page, "Updated sharing for 'viewer'.");
      await card.locator('[data-member="viewer"]').waitFor();
      await card.getByLabel('viewer role').selectOption('CONTRIBUTOR');
      await noticeReads(page, "Changed 'viewer' to contributor.");
      const second = await open(scope, { username: 'viewer', seed: { ...twoProjects, members: [{ projectId: 100, username: 'viewer', role: 'VIEWER' }] } });
      const viewerCard = second.page.getByRole('region', { name: 'Sharing' });
      await viewerCard.getByText('Your role is viewer. Only owner or manager can change sharing.').waitFor();
      expectEqual(await viewerCard.getByPlaceholder('username').count(), 0, 'no add form for a viewer');
    },
  },
  {
    name: 'the source data chooser opens from the keyboard and the chosen set becomes the source',
    async run(scope) {
      const { page } = await open(scope, { seed: twoProjects });
      await expand(page, 'Office');
      await row(page, 200).click();
      await page.getByRole('tab', { name: 'Source data' }).click();
      await page.getByText('Current source: operator/a.json').waitFor();
      const zone = page.locator('label.drop-zone');
      await chooseFromKeyboard(zone, zone.locator('input[type="file"]'), { name: 'd.json', mimeType: 'application/json', buffer: Buffer.from(dataset('d')) });
      await zone.getByText(/^Current source: .*d\.json$/).waitFor();
      expectEqual(await page.locator('.dataset-summary dd').first().innerText(), 'd.json', 'the chosen file is the source');
    },
  },
  {
    name: 'a photo is uploaded, attached and previewed',
    async run(scope) {
      const { page } = await open(scope, { seed: twoProjects });
      await expand(page, 'Office');
      await row(page, 200).click();
      await page.getByRole('tab', { name: 'Photos' }).click();
      const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
      const photos = page.locator('.editor-photos');
      await chooseFromKeyboard(photos.getByRole('button', { name: 'Upload photo' }), photos.locator('input[type="file"]'), { name: 'wall.png', mimeType: 'image/png', buffer: png });
      await noticeReads(page, 'Photo attached.');
      await page.locator('.photo-previews img').waitFor();
      expectEqual(fake.snapshot().measurements.find((m) => m.id === 200).photos.map((p) => p.filePath), ['operator/photos/wall.png'], 'attached');
    },
  },
  {
    name: 'the expansion survives a reload',
    async run(scope) {
      const { page } = await open(scope, { seed: twoProjects });
      await expand(page, 'Office');
      await row(page, 200).waitFor();
      await page.reload();
      await page.getByTestId('user-pill').waitFor();
      await page.getByRole('button', { name: 'Projects', exact: true }).click();
      await row(page, 200).waitFor();
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('kelmo.sidebarExpansion.v1')));
      expectEqual(stored.expandedProjectIds, [100], 'stored expansion');
    },
  },
  {
    name: '"Measurement date" shows local noon in two time zones',
    async run(scope) {
      for (const [timezoneId, iso] of [
        ['Europe/London', '2026-05-16T11:00:00.000Z'],
        ['America/New_York', '2026-05-16T16:00:00.000Z'],
      ]) {
        const seed = { ...twoProjects, measurements: [{ ...twoProjects.measurements[2], measuredAt: iso }] };
        const { page } = await open(scope, { seed, timezoneId });
        await expand(page, 'Unsorted');
        await row(page, 202).click();
        const field = page.getByLabel('Measurement date');
        await eventually(async () => (await field.inputValue()) === '2026-05-16T12:00', `${timezoneId}: 12:00`);
        await field.fill('2026-05-16T12:45');
        await eventually(() => requests('PATCH', '/api/v1/measurements/202/metadata').length === 1, 'date saved');
        const saved = requests('PATCH', '/api/v1/measurements/202/metadata')[0].json.measuredAt;
        expectEqual(saved, new Date(Date.parse(iso) + 45 * 60_000).toISOString(), `${timezoneId}: the hour is kept`);
      }
    },
  },
  {
    name: 'in the organizer a 5 px press selects, a 6 px one drags a measurement into a project and does not select',
    async run(scope) {
      const { page } = await open(scope, { seed: twoProjects });
      await page.getByRole('button', { name: 'Measurement', exact: true }).click();
      const organizer = page.getByRole('complementary', { name: 'Measurements' });
      await organizer.getByRole('button', { name: /^Unsorted/, expanded: false }).click();
      await organizer.getByRole('button', { name: /^Wing/, expanded: false }).click();
      const gesture = async (id, dx, to) => {
        const box = await organizer.locator(`li[data-measurement-id="${id}"] > button`).boundingBox();
        const x = box.x + box.width / 2;
        const y = box.y + box.height / 2;
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x + dx, y);
        if (to) {
          const target = await to.boundingBox();
          await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 4 });
        }
        await page.mouse.up();
      };
      const selectedRow = organizer.locator('li.tree-measurement.is-selected');
      await gesture(202, 5);
      await eventually(async () => (await selectedRow.getAttribute('data-measurement-id')) === '202', '5 px selects');
      fake.clearRequests();
      await gesture(201, 6, organizer.locator('li.tree-project[data-project-id="100"] .tree-project-header'));
      await eventually(() => requests('PATCH', '/api/v1/measurements/bulk').length === 1, 'the drag moved');
      expectEqual(requests('PATCH', '/api/v1/measurements/bulk')[0].json, { updates: [{ id: 201, projectId: 100 }] }, 'moved into Office');
      expectEqual(await selectedRow.getAttribute('data-measurement-id'), '202', 'the drag did not select');
      // The group holding the selected measurement is marked active, and only that one.
      expectEqual(await organizer.locator('li.tree-project.is-active').count(), 0, 'an unsorted selection marks no group');
      await organizer.getByRole('button', { name: /^Office/, expanded: false }).click();
      await organizer.locator('li[data-measurement-id="200"] > button').click();
      await organizer.locator('li.tree-project.is-active[data-project-id="100"]').waitFor();
      expectEqual(await organizer.locator('li.tree-project.is-active').count(), 1, 'one active group');
    },
  },
  {
    name: 'on a narrow window the measurement and analysis tabs choose the measurement in a sheet',
    async run(scope) {
      const seed = {
        ...twoProjects,
        jobs: [{ id: 500, ownerUsername: owner, status: 'SUCCEEDED', measurementId: 200 }],
        results: [{ jobId: 500, measurementId: 200 }],
      };
      const { page } = await open(scope, { seed });
      await page.setViewportSize({ width: 600, height: 820 });
      const tabbar = page.getByRole('navigation', { name: 'Primary' });
      await tabbar.getByRole('button', { name: 'Measurement', exact: true }).click();
      const panel = page.locator('section[data-tab="measurement"]');
      expectEqual(await panel.getByRole('complementary', { name: 'Measurements' }).count(), 0, 'no sidebar on a narrow window');
      const chip = panel.locator('button.measurement-chip');
      await chip.click();
      const sheet = page.getByRole('dialog', { name: 'Choose measurement' });
      await sheet.getByText('Search or pick from recent measurements.').waitFor();
      await sheet.getByRole('button', { name: /^Loose/ }).click();
      await eventually(async () => (await sheet.count()) === 0, 'choosing closes the sheet');
      await eventually(async () => (await chip.innerText()).includes('Loose'), 'the chip names the chosen measurement');
      expectTrue((await chip.innerText()).includes('Unsorted · '), 'the chip says where it is and when');

      await tabbar.getByRole('button', { name: 'Analysis', exact: true }).click();
      await page.locator('section[data-tab="analysis"] button.measurement-chip').click();
      await eventually(async () => (await sheet.getByRole('button', { name: /^Panel A/ }).innerText()).includes('Analyzed'), 'a result reads Analyzed');
      expectTrue((await sheet.getByRole('button', { name: /^Loose/ }).innerText()).includes('No result'), 'no result reads No result');
      // The organizer inside the sheet: a choice closes the sheet too.
      await sheet.getByText('Project tree and organize').click();
      const organizer = sheet.getByRole('complementary', { name: 'Measurements' });
      await organizer.getByRole('button', { name: /^Office/, expanded: false }).click();
      await organizer.locator('li[data-measurement-id="200"] > button').click();
      await eventually(async () => (await sheet.count()) === 0, 'an organizer choice closes the sheet');
    },
  },
  {
    name: 'pushed job events change how often the job list is read',
    async run(scope) {
      const seed = { ...twoProjects, jobs: [{ id: 500, ownerUsername: owner, status: 'SUCCEEDED', measurementId: 200 }] };
      await open(scope, { seed });
      await eventually(() => fake.streams().open >= 1, 'the job stream open');
      await eventually(() => requests('GET', '/api/v1/jobs').length >= 1, 'the first job list read');
      fake.clearRequests();
      fake.setJob({ id: 500, status: 'RUNNING', progress: 10 });
      // a running job: the list is read every 2 s
      await eventually(() => requests('GET', '/api/v1/jobs').length >= 2, 'two reads while running', 8000);
      fake.setJob({ id: 500, status: 'SUCCEEDED', progress: 100 });
      await eventually(() => requests('GET', '/api/v1/jobs/queue-summary').length >= 1, 'summaries read again');
      const settled = requests('GET', '/api/v1/jobs').length;
      // settled, on the projects tab: no more timed reads (a later poll only makes this pass, never fail)
      await new Promise((resolve) => setTimeout(resolve, 4500));
      expectTrue(requests('GET', '/api/v1/jobs').length <= settled + 1, 'the list is no longer polled');
    },
  },
  {
    name: 'a job stream refused with 401 renews the session and opens again with the new token',
    async run(scope) {
      const before = () => fake.script({ method: 'GET', path: '/api/v1/jobs/events', status: 401, body: { message: 'Session expired' } });
      const { page } = await open(scope, { seed: twoProjects, before });
      const tokens = () => requests('GET', '/api/v1/jobs/events').map((r) => r.headers.authorization);
      await eventually(() => new Set(tokens()).size === 2, 'a stream with a new token', 15000);
      expectEqual(requests('POST', '/api/v1/auth/desktop-refresh').length, 1, 'one refresh');
      expectTrue(await page.getByTestId('user-pill').isVisible(), 'still signed in');
    },
  },
  {
    name: 'a job stream refused with 403 is opened again on its schedule with the same token',
    async run(scope) {
      const before = () => fake.script({ method: 'GET', path: '/api/v1/jobs/events', status: 403, times: 0, body: { message: 'Forbidden' } });
      const { page } = await open(scope, { seed: twoProjects, before });
      const tokens = () => requests('GET', '/api/v1/jobs/events').map((r) => r.headers.authorization);
      // Counted for the token the page holds now (an earlier case's stored session may have tried first).
      await eventually(() => tokens().filter((t) => t === tokens().at(-1)).length >= 2, 'the stream opened again with the same token', 15000);
      expectTrue(await page.getByTestId('user-pill').isVisible(), 'still signed in');
    },
  },
];

await runScript('projects', cases, artifacts, [
  () => lastContext?.close(),
  () => browser.close(),
  () => serve.stop(),
  () => fake.close(),
  () => home.remove(),
]);
