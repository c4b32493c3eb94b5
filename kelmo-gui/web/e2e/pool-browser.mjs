// Browser tests of the measurement pool, the inspection viewer and the pool's synchronisation against
// `kelmo-desktop --serve` on the simulated rig and the fake cloud service. Batches run through the bridge
// command and are registered through the store commands, as the measurement tab does.
//
//   node e2e/pool-browser.mjs <kelmo-desktop> <artifacts-dir>

import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeCloud } from './fake-cloud/server.mjs';
import { bridgeAnswer, dragOnto, eventually, expectEqual, expectTrue, freePort, launchBrowser, newContext, poolBatch, privateHome, startServe, runScript, scriptArguments, patient, watchLongTasks, longestTask } from './harness.mjs';

const { executable, artifacts } = scriptArguments('pool-browser.mjs');

const fake = await startFakeCloud();
const home = privateHome('kelmo-pool-');
const serve = await startServe(executable, home.home, await freePort());
const browser = await launchBrowser();
const owner = 'operator';
const syncPath = '/api/v1/desktop/measurements/sync';

const bridge = (command, args) => bridgeAnswer(serve, command, args);

// One batch on the simulated rig, registered in the operator's pool; each batch in an archive folder of its own.
let batchCount = 0;
function batch(options) {
  batchCount += 1;
  return poolBatch(serve, { owner, outputRoot: join(home.home, 'runs'), archiveDir: `Pool${batchCount}`, ...options });
}
const pool = () => bridge('list_local_measurements', { request: { ownerUsername: owner } });
const statusOf = async (path) => (await pool()).find((r) => r.jsonPath === path)?.uploadStatus;
const assign = (paths, projectId, projectPath) =>
  bridge('assign_local_measurements', { request: { ownerUsername: owner, paths, targetProjectId: String(projectId), targetProjectPathSnapshot: projectPath } });
// The pool starts empty in every case: entries of earlier cases are removed.
async function emptyPool() {
  const paths = (await pool()).map((r) => r.jsonPath);
  if (paths.length > 0) await bridge('delete_local_measurements', { request: { ownerUsername: owner, paths } });
}

let lastContext = null;
async function open(scope, { seed = {}, server = serve } = {}) {
  await lastContext?.close().catch(() => {});
  fake.reset();
  const seeded = fake.seed(seed);
  const context = await newContext(browser, fake.url);
  await watchLongTasks(context);
  lastContext = context;
  const page = await context.newPage();
  scope.page = page;
  await page.goto(server.url, { timeout: patient(30000) });
  await page.getByLabel('Username').fill(owner);
  await page.getByLabel('Password', { exact: true }).fill(`${owner}-pass`);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByTestId('user-pill').waitFor({ timeout: patient(30000) });
  return { page, ids: seeded.projectIds };
}

const panel = (page) => page.getByRole('region', { name: 'Measurement pool' });
const item = (page, name) => panel(page).getByRole('button', { name: `Measurement result ${name}`, exact: true });
const status = (page) => page.getByTestId('inspection-status');
const log = (page) => page.locator('section[data-tab="measurement"]').getByTestId('activity-log');
const organizer = (page) => page.locator('section[data-tab="measurement"]').getByRole('complementary', { name: 'Measurements' });
const notice = (page) => page.getByTestId('assignment-notice');
async function noticeReads(page, text, ms = 30000) {
  await eventually(async () => (await notice(page).count()) > 0 && (await notice(page).innerText()) === text, `notice "${text}"`, ms);
}
const figures = [];
// The machine running CI may be loaded: waits are generous, none of them is a timing assertion.
const slow = 30000;

const cases = [
  {
    name: 'a batch result is listed "local" and its captures are inspected without the page stalling',
    async run(scope) {
      await emptyPool();
      // Two runs (two heights). POOL_PREVIEW_CAPTURE_S=3 gives the 4x4 array's 18 channels of a 3 s capture
      // (about 50 MB, as a default batch writes) for the loading figures; CI takes a small 3x3 preview.
      const capture = Number(process.env.POOL_PREVIEW_CAPTURE_S ?? '0');
      const large = capture > 0;
      const [record] = large
        ? await batch({ prefix: 'Hall', profile: '4x4_18mic', durationS: capture * 0.66, silenceS: capture * 0.34 })
        : await batch({ prefix: 'Hall' });
      const { page } = await open(scope);
      await item(page, 'Hall').waitFor({ timeout: patient(slow) });
      // The preview starts loading as soon as the panel lists its entry.
      const started = Date.now();
      const pageStart = await page.evaluate(() => performance.now());
      const [name, state, facts] = (await item(page, 'Hall').innerText()).split('\n');
      expectEqual([name, state], ['Hall', 'local'], 'item text');
      // What tells it from another "Hall": when, which profile, the heights and the stimulus.
      const profile = large ? '4x4_18mic' : '3x3_10mic';
      expectTrue(new RegExp(`^\\d{1,2} \\w{3} \\d{4}, \\d{2}:\\d{2} · ${profile} · 20, 50 mm · Sweep$`).test(facts ?? ''), `item facts: ${facts}`);
      await eventually(async () => (await status(page).innerText()) === `${profile} - 2 run(s)`, 'viewer heading', large ? 600000 : 30000);
      const firstDraw = Date.now() - started;
      const longest = await longestTask(page, pageStart);
      figures.push(`inspection preview ${(statSync(record.inspectionFile).size / 1048576).toFixed(1)} MB; listed to first draw ${firstDraw} ms; longest main-thread task while loading ${Math.round(longest)} ms`);
      const legend = await page.getByTestId('inspection-legend').innerText();
      expectTrue(/^Run 1 - Pos 1 - Rep 1 - RMS [\d.]+\nRun 2 - Pos 2 - Rep 1 - RMS [\d.]+\nLag 1: [-\d.]+ samples/.test(legend), `legend: ${legend}`);
      expectEqual(await page.getByRole('combobox', { name: 'Channel' }).inputValue(), large ? '17' : '10', 'the reference channel is chosen');

      // The focused canvas pans with the arrow keys and the tab stays; the wheel zooms and the page stays put.
      const canvas = page.getByRole('img', { name: 'Inspection trace' }).or(page.locator('canvas.inspection-canvas'));
      await canvas.click();
      await page.keyboard.press('+');
      await page.keyboard.press('ArrowRight');
      expectEqual(await page.locator('section[data-tab="measurement"]').isVisible(), true, 'measurement tab still shown');
      const view = await canvas.getAttribute('data-view');
      expectTrue(view !== '0:1' && Number(view.split(':')[0]) > 0, `panned view ${view}`);
      const scrolled = await page.evaluate(() => window.scrollY);
      const box = await canvas.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, -200);
      await eventually(async () => (await canvas.getAttribute('data-view')) !== view, 'wheel zoom', slow);
      expectEqual(await page.evaluate(() => window.scrollY), scrolled, 'page scroll after the wheel');
      expectTrue(/^\d+-\d+ samples - [\d.]+ (ms|s)$/.test(await page.getByTestId('inspection-range').innerText()), 'range line');
    },
  },
  {
    name: 'rename commits once, blank cancels, delete removes, the legacy key is skipped once',
    async run(scope) {
      await emptyPool();
      await batch({ prefix: 'Seat', files: 2 });
      const { page } = await open(scope);
      await item(page, 'Seat_1').waitFor({ timeout: patient(slow) });
      // The old global list is found at the tab's next start (a reload keeps the session).
      await page.evaluate(() => localStorage.setItem('kelmo_desktop_measurement_pool_paths', JSON.stringify(['C:\\old\\a.json', 'C:\\old\\b.json', 7, 'C:\\old\\a.json'])));
      await page.reload();
      await item(page, 'Seat_1').waitFor({ timeout: patient(slow) });
      await eventually(async () => (await log(page).innerText()).includes('Skipped 2 legacy global pool entries; user-scoped local pool is active.'), 'legacy log line', slow);
      expectEqual(await page.evaluate(() => localStorage.getItem('kelmo_desktop_measurement_pool_paths')), null, 'legacy key removed');

      const renames = [];
      page.on('request', (r) => r.url().endsWith('/bridge/invoke/rename_local_measurement') && renames.push(r));
      await item(page, 'Seat_1').dblclick();
      const field = panel(page).getByLabel('Measurement name');
      await field.fill('  Front row  ');
      await field.press('Enter');
      await item(page, 'Front row').waitFor();
      await page.locator('body').click({ position: { x: 5, y: 5 } });
      await page.waitForTimeout(200);
      expectEqual(renames.length, 1, 'rename calls after Enter and blur');
      await item(page, 'Seat_2').dblclick();
      await panel(page).getByLabel('Measurement name').fill('   ');
      await panel(page).getByLabel('Measurement name').press('Enter');
      await item(page, 'Seat_2').waitFor();
      expectEqual(renames.length, 1, 'a blank name calls nothing');

      await item(page, 'Front row').click();
      expectEqual(await item(page, 'Front row').getAttribute('aria-pressed'), 'true', 'selected');
      page.once('dialog', (dialog) => {
        expectEqual(dialog.message(), 'Remove 1 measurement result(s) from the pool? The JSON files will stay on disk.', 'confirm text');
        void dialog.accept();
      });
      await panel(page).getByRole('button', { name: 'Delete' }).click();
      await item(page, 'Front row').waitFor({ state: 'detached' });
      expectEqual((await pool()).map((r) => r.displayName), ['Seat_2'], 'the store after delete');

      await page.reload();
      await item(page, 'Seat_2').waitFor();
      await page.waitForTimeout(300);
      expectEqual((await log(page).innerText()).includes('legacy'), false, 'no legacy line on a later start');
    },
  },
  {
    name: 'a pool entry dragged into a project uploads unchanged and leaves the pool and the local rows',
    async run(scope) {
      await emptyPool();
      const [record] = await batch({ prefix: 'Lobby', files: 2 });
      const { page } = await open(scope, { seed: { projects: [{ id: 100, name: 'Office', ownerUsername: owner }] } });
      await item(page, 'Lobby_1').waitFor({ timeout: patient(slow) });
      const office = organizer(page).locator('li.tree-project[data-project-id="100"]');
      await office.waitFor({ timeout: patient(slow) });
      fake.clearRequests();
      // On a busy machine the sidebar may still be laying out when the drag measures its target, and the drop
      // then lands beside it: a drop that took nothing is made again (assigning the same entry twice is one
      // assignment).
      for (let attempt = 1; ; attempt += 1) {
        await dragOnto(page, item(page, 'Lobby_1'), office);
        const left = await item(page, 'Lobby_1').waitFor({ state: 'detached', timeout: attempt < 3 ? 10000 : slow }).then(() => true, () => false);
        if (left) break;
        if (attempt >= 3) throw new Error('the dragged entry never left the pool');
      }
      // The click after a drag is the drag's own; the next one selects again.
      await item(page, 'Lobby_2').click();
      expectEqual(await item(page, 'Lobby_2').getAttribute('aria-pressed'), 'true', 'a click after the drag selects');
      await eventually(async () => (await statusOf(record.jsonPath)) === 'uploaded', 'entry uploaded', slow);
      const [sent] = fake.requests({ method: 'POST', path: syncPath });
      const bytes = readFileSync(record.jsonPath);
      const digest = `sha256:${createHash('sha256').update(bytes).digest('hex')}`;
      const part = sent.parts.find((p) => p.name === 'sourceJson');
      expectEqual([part.sha256, part.size, part.contentType], [digest, bytes.length, 'application/json'], 'the part holds the file unchanged');
      const metadata = JSON.parse(sent.parts.find((p) => p.name === 'metadata').text);
      expectEqual([metadata.sourceSha256, metadata.projectId, metadata.projectName, metadata.title], [digest, 100, 'Office', 'Lobby_1'], 'metadata');
      // The queued notice gives way to the upload's end.
      await noticeReads(page, "Measurement 'Lobby_1' is synced.");
      // The cloud record takes the place of the local row.
      await eventually(async () => (await organizer(page).locator('li[data-measurement-id]').evaluateAll((rows) => rows.map((r) => Number(r.getAttribute('data-measurement-id'))))).every((id) => id > 0) , 'no local rows', slow);
      const uploaded = (await pool()).find((r) => r.jsonPath === record.jsonPath);
      expectTrue(/^\d+$/.test(uploaded.cloudMeasurementId), 'cloud id stored');
    },
  },
  {
    name: 'a failure text beyond the store\'s bound is recorded cut, and the entry waits for its retry instead of looping',
    async run(scope) {
      await emptyPool();
      const [record] = await batch({ prefix: 'Long', files: 1 });
      const { page } = await open(scope, { seed: { projects: [{ id: 100, name: 'Office', ownerUsername: owner }] } });
      await item(page, record.displayName).waitFor({ timeout: patient(slow) });
      fake.clearRequests();
      fake.script({ method: 'POST', path: syncPath, status: 502, times: 0, body: { status: 502, message: 'Bad gateway', details: 'x'.repeat(70000) } });
      await assign([record.jsonPath], 100, 'Office');
      await eventually(async () => (await statusOf(record.jsonPath)) === 'failed_retryable', 'the failure recorded', slow);
      // The retry timer waits 15 s: a pass started at once would show as more uploads here.
      expectTrue(fake.requests({ method: 'POST', path: syncPath }).length <= 2, 'no pass restarted at once');
      await noticeReads(page, `Sync paused for '${record.displayName}': ${'x'.repeat(65536)}`);
      fake.unscript({ method: 'POST', path: syncPath });
    },
  },
  {
    name: 'a conflicted entry dragged onto another project in the organizer is queued again and uploaded there',
    async run(scope) {
      await emptyPool();
      const [record] = await batch({ prefix: 'Clash', files: 1 });
      const projects = [{ id: 100, name: 'Office', ownerUsername: owner }, { id: 101, name: 'Lab', ownerUsername: owner }];
      const { page } = await open(scope, { seed: { projects } });
      await item(page, record.displayName).waitFor({ timeout: patient(slow) });
      fake.script({ method: 'POST', path: syncPath, status: 409, body: { status: 409, message: 'Conflict', details: 'Already synchronised with other content.' } });
      await assign([record.jsonPath], 100, 'Office');
      await eventually(async () => (await statusOf(record.jsonPath)) === 'failed_permanent', 'the conflict', slow);
      await noticeReads(page, `Sync conflict for '${record.displayName}'. Choose another project and retry.`);
      const office = organizer(page).locator('li.tree-project[data-project-id="100"] .tree-project-header button').first();
      if ((await office.getAttribute('aria-expanded')) === 'false') await office.click();
      const row = organizer(page).locator('li.tree-measurement[data-measurement-id^="-"] > button');
      await row.waitFor({ timeout: patient(slow) });
      fake.clearRequests();
      await dragOnto(page, row, organizer(page).locator('li.tree-project[data-project-id="101"] .tree-project-header'));
      await eventually(async () => (await statusOf(record.jsonPath)) === 'uploaded', 'uploaded after the move', slow);
      const metadata = JSON.parse(fake.requests({ method: 'POST', path: syncPath })[0].parts.find((p) => p.name === 'metadata').text);
      expectEqual([metadata.projectId, metadata.projectName], [101, 'Lab'], 'sent to the new project');
    },
  },
  {
    name: 'conflicted and failed entries stay in the pool with their state and leave it by keyboard, drag and the selection\'s move, each move starting a pass',
    async run(scope) {
      await emptyPool();
      const records = await batch({ prefix: 'Mend', files: 4 });
      const byName = Object.fromEntries(records.map((r) => [r.displayName, r]));
      const projects = [{ id: 100, name: 'Office', ownerUsername: owner }, { id: 101, name: 'Lab', ownerUsername: owner }];
      const { page } = await open(scope, { seed: { projects } });
      await item(page, 'Mend_1').waitFor({ timeout: patient(slow) });
      const chip = (name) => item(page, name).locator('.sync-chip');
      const chipReads = (name, text) => eventually(async () => (await chip(name).count()) > 0 && (await chip(name).innerText()) === text, `${name} reads "${text}"`, slow);
      const sentTo = (name) => fake.requests({ method: 'POST', path: syncPath }).map((r) => JSON.parse(r.parts.find((p) => p.name === 'metadata').text)).filter((m) => m.title === name).map((m) => m.projectId);

      fake.script({ method: 'POST', path: syncPath, status: 409, body: { status: 409, message: 'Conflict', details: 'Already synchronised with other content.' } });
      await assign([byName.Mend_1.jsonPath], 100, 'Office');
      await eventually(async () => (await statusOf(byName.Mend_1.jsonPath)) === 'failed_permanent', 'the conflict', slow);
      await chipReads('Mend_1', 'Conflict: Already synchronised with other content.');
      // The keyboard alone: the entry, then its move action, and the first project offered (Lab).
      await item(page, 'Mend_1').focus();
      await page.keyboard.press('Tab');
      expectEqual(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Move Mend_1 to project', 'the move action follows the entry');
      await page.keyboard.press('ArrowDown');
      await eventually(async () => (await statusOf(byName.Mend_1.jsonPath)) === 'uploaded', 'the conflict uploaded after the move', slow);
      expectEqual(sentTo('Mend_1'), [100, 101], 'sent again, to the new project');
      await item(page, 'Mend_1').waitFor({ state: 'detached', timeout: patient(slow) });

      // Failures that stay while the moves are made: each move shows as a new upload to the new project.
      fake.script({ method: 'POST', path: syncPath, status: 503, times: 0, body: { status: 503, message: 'Service unavailable', details: 'upstream down' } });
      const failed = ['Mend_2', 'Mend_3', 'Mend_4'];
      await assign(failed.map((name) => byName[name].jsonPath), 100, 'Office');
      for (const name of failed) await chipReads(name, 'Failed: upstream down');
      // The entry and the project in one view: the pool stands under the setup card.
      await page.setViewportSize({ width: 1400, height: 2400 });
      await page.evaluate(() => window.scrollTo(0, 0));
      await dragOnto(page, item(page, 'Mend_2'), organizer(page).locator('li.tree-project[data-project-id="101"] .tree-project-header'));
      await eventually(() => sentTo('Mend_2').includes(101), 'a pass for the dragged entry', slow);
      await item(page, 'Mend_3').click();
      await item(page, 'Mend_4').click();
      await panel(page).getByLabel('Move 2 selected to project').selectOption({ label: 'Lab' });
      await eventually(() => sentTo('Mend_3').includes(101) || sentTo('Mend_4').includes(101), 'a pass for the selection', slow);
      expectEqual((await pool()).filter((r) => failed.includes(r.displayName)).map((r) => r.targetProjectId), ['101', '101', '101'], 'every moved entry is Lab\'s');
      fake.unscript({ method: 'POST', path: syncPath });
    },
  },
  {
    name: 'a local row opens read-only with its sync state and failure text, and creates no cloud record',
    async run(scope) {
      await emptyPool();
      const [record] = await batch({ prefix: 'Quiet', files: 1 });
      const { page } = await open(scope, { seed: { projects: [{ id: 100, name: 'Office', ownerUsername: owner }] } });
      await item(page, record.displayName).waitFor({ timeout: patient(slow) });
      fake.script({ method: 'POST', path: syncPath, status: 503, times: 0, body: { status: 503, message: 'Service unavailable', details: 'upstream down' } });
      await assign([record.jsonPath], 100, 'Office');
      await eventually(async () => (await statusOf(record.jsonPath)) === 'failed_retryable', 'the failure recorded', slow);
      await page.getByRole('button', { name: 'Projects', exact: true }).click();
      const sidebar = page.getByRole('complementary', { name: 'Projects' });
      const office = sidebar.getByRole('button', { name: /^Office/, expanded: false });
      if ((await office.count()) > 0) await office.first().click();
      const row = sidebar.locator('li.tree-measurement[data-measurement-id^="-"]');
      await row.locator('> button').click();
      const card = page.getByTestId('local-row-card');
      await card.waitFor({ timeout: patient(slow) });
      await eventually(async () => (await card.locator('.sync-chip').innerText()) === 'Failed: upstream down', 'the failure on the card', slow);
      expectEqual(await row.locator('.sync-chip').innerText(), 'Failed: upstream down', 'the failure on the row');
      expectEqual(await page.getByRole('button', { name: 'Create measurement' }).count(), 0, 'nothing to create');
      expectEqual(fake.requests({ method: 'POST', path: '/api/v1/measurements' }).length, 0, 'no record created');
      fake.unscript({ method: 'POST', path: syncPath });
    },
  },
  {
    name: 'at 800 px a pool entry takes Enter and Space like a click and goes to a project by its Move to project action',
    async run(scope) {
      await emptyPool();
      const [record] = await batch({ prefix: 'Narrow', files: 1 });
      const { page } = await open(scope, { seed: { projects: [{ id: 100, name: 'Office', ownerUsername: owner }] } });
      await page.setViewportSize({ width: 800, height: 900 });
      const entry = item(page, record.displayName);
      await entry.waitFor({ timeout: patient(slow) });
      await entry.focus();
      await page.keyboard.press('Enter');
      expectEqual(await entry.getAttribute('aria-pressed'), 'true', 'Enter selects');
      await page.keyboard.press(' ');
      expectEqual(await entry.getAttribute('aria-pressed'), 'false', 'Space unselects');
      const move = panel(page).getByLabel(`Move ${record.displayName} to project`);
      await eventually(async () => (await move.locator('option').allInnerTexts()).includes('Office'), 'the projects offered', slow);
      await move.selectOption({ label: 'Office' });
      await eventually(async () => (await statusOf(record.jsonPath)) === 'uploaded', 'uploaded into the project', slow);
      const metadata = JSON.parse(fake.requests({ method: 'POST', path: syncPath }).at(-1).parts.find((p) => p.name === 'metadata').text);
      expectEqual(metadata.projectId, 100, 'sent to the chosen project');
      await entry.waitFor({ state: 'detached', timeout: patient(slow) });
    },
  },
  {
    name: 'a 409 ends the pass as a conflict, the next entry goes in the following pass; a 503 is retried on focus',
    async run(scope) {
      await emptyPool();
      const records = await batch({ prefix: 'Stage', files: 3 });
      const [a, b, c] = [...records].sort((x, y) => x.displayName.localeCompare(y.displayName));
      const { page } = await open(scope, { seed: { projects: [{ id: 100, name: 'Office', ownerUsername: owner }] } });
      await item(page, 'Stage_1').waitFor({ timeout: patient(slow) });
      fake.script({ method: 'POST', path: syncPath, status: 409, body: { status: 409, message: 'Conflict', details: 'Already synchronised with other content.' } });
      const order = (await pool()).filter((r) => r.jsonPath !== c.jsonPath).map((r) => r.jsonPath);
      await assign(order, 100, 'Office');
      const [first, second] = order.map((p) => [a, b].find((r) => r.jsonPath === p));
      await eventually(async () => (await statusOf(first.jsonPath)) === 'failed_permanent', 'first entry conflict', slow);
      await eventually(async () => (await statusOf(second.jsonPath)) === 'uploaded', 'second entry in the following pass', slow);
      await noticeReads(page, `Sync conflict for '${first.displayName}'. Choose another project and retry.`);

      fake.script({ method: 'POST', path: syncPath, status: 503, body: { status: 503, message: 'Service unavailable', details: 'upstream 127.0.0.1:40912 is down' } });
      await assign([c.jsonPath], 100, 'Office');
      await eventually(async () => (await statusOf(c.jsonPath)) === 'failed_retryable', 'third entry retryable', slow);
      await noticeReads(page, `Sync paused for '${c.displayName}': upstream 127.0.0.1:40912 is down`);
      // A focus while the failed pass is still ending is dropped like any trigger during a pass: focus again.
      await eventually(async () => {
        await page.evaluate(() => window.dispatchEvent(new Event('focus')));
        return (await statusOf(c.jsonPath)) === 'uploaded';
      }, 'retried on focus', slow);
      expectEqual(await statusOf(first.jsonPath), 'failed_permanent', 'a conflict is not retried');
    },
  },
  {
    name: 'a pool file that cannot be read is kept aside and the measurement tab says so until dismissed',
    async run(scope) {
      const damagedHome = privateHome('kelmo-pool-damaged-');
      const folder = join(damagedHome.home, 'data', 'com.kelmo.measurement-console');
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, 'kelmo-desktop-local-state.json'), '{"localMeasurements": [{"jsonPath": ');
      let damagedServe = await startServe(executable, damagedHome.home, await freePort());
      try {
        const kept = readdirSync(folder).filter((name) => name.startsWith('kelmo-desktop-local-state.json.damaged-'));
        expectEqual(kept.length, 1, 'the damaged file is kept aside');
        const shown = async (run) => {
          const { page } = await open(scope, { server: damagedServe });
          const notices = page.getByTestId('pool-notices');
          await notices.waitFor({ timeout: patient(slow) });
          expectEqual(
            await notices.getByRole('alert').innerText(),
            `The local pool could not be read; it was kept as ${join(folder, kept[0])} and a new pool started.`,
            `notice text (${run})`,
          );
          return notices;
        };
        await shown('the run that found it');
        // Kept beside the pool until dismissed: the next run says it again.
        await damagedServe.stop();
        damagedServe = await startServe(executable, damagedHome.home, await freePort());
        const notices = await shown('the next run');
        await notices.getByRole('button', { name: 'Dismiss' }).click();
        await notices.waitFor({ state: 'detached', timeout: patient(slow) });
        await eventually(async () => !existsSync(join(folder, 'kelmo-desktop-local-state.json.notices')), 'notices file removed', slow);
      } finally {
        await lastContext?.close().catch(() => {});
        lastContext = null;
        await damagedServe.stop();
        damagedHome.remove();
      }
    },
  },
];

await runScript('pool', cases, artifacts, [
  () => lastContext?.close(),
  () => browser.close(),
  () => serve.stop(),
  () => fake.close(),
  () => home.remove(),
], () => {
  for (const line of figures) console.log(`     ${line}`);
});
