// Projects cases of the project tree: a project's life from creation to deletion, deletions the offline copy
// must not undo, nesting by drag, the menus and the bulk move, and JSON files dropped into a project.

import { bridgeAnswer, eventually, expectEqual, expectTrue, patient } from '../harness.mjs';
import { dataset, dropData, expand, fake, group, noticeReads, open, owner, requests, row, serve, sidebar, twoProjects } from './steps.mjs';

export const projectCases = [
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
];
