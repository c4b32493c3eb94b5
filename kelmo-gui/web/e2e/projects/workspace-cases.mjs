// Projects cases of the workspace around the screen: the organizer's press and drag, the measurement sheet
// of a narrow window, and the job list and its event stream.

import { eventually, expectEqual, expectTrue } from '../harness.mjs';
import { fake, open, owner, requests, twoProjects } from './steps.mjs';

export const workspaceCases = [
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
