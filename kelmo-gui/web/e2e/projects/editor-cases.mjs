// Projects cases of the measurement editor: autosave and its timing, a held save, a switch inside the delay,
// an overtaken data-set load, sharing, the source data and photo choosers, the kept expansion, the date.

import { eventually, expectEqual, pauseTimers, runTimers, settled } from '../harness.mjs';
import { chooseFromKeyboard, dataset, expand, fake, noticeReads, open, requests, row, twoProjects } from './steps.mjs';

export const editorCases = [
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
];
