// Pool cases of moving entries into projects and uploading them: by drag, from the organizer, by keyboard
// and the selection's move, a failure text kept within the store's bound, conflicted and failed entries, a
// local row read-only, and the narrow window's keyboard and move action.

import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dragOnto, eventually, expectEqual, expectTrue, patient } from '../harness.mjs';
import { assign, batch, emptyPool, fake, item, noticeReads, open, organizer, owner, panel, pool, slow, statusOf, syncPath } from './steps.mjs';

export const moveCases = [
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
];
