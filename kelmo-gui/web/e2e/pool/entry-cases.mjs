// Pool cases of an entry in the pool: a batch's result listed and its captures inspected without the page
// stalling (with the loading figures), and renamed, cancelled and deleted.

import { statSync } from 'node:fs';
import { eventually, expectEqual, expectTrue, longestTask, patient } from '../harness.mjs';
import { batch, emptyPool, figures, item, log, open, panel, pool, slow, status } from './steps.mjs';

export const entryCases = [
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
];
