// Measurement cases of starting a batch: a verified calibration that goes with it, live progress and the
// results in the pool, one batch for a double click, the form's validation and a runner refusal, and the
// options kept across a reload.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, expectEqual, expectTrue } from '../harness.mjs';
import { batchEnded, field, home, logHas, logLines, open, openAdvanced, poolRecords, progressSeen, ready, startButton, tab, watchProgress } from './steps.mjs';

export const batchCases = [
  {
    name: 'a verified calibration in the calibration folder turns the light green and goes with the batch',
    async run(scope) {
      const folder = join(home.home, 'calibration');
      mkdirSync(folder, { recursive: true });
      const rows = Array.from({ length: 9 }, () => [1, 1]);
      for (const name of ['AAC10_423855W260301Y51710_plane_wave_sensitivity.json', 'Infineon10_423855W251122Y17602_plane_wave_sensitivity.json']) {
        const text = JSON.stringify({ sourceFile: `verified-${name}`, freq: [20, 10000], real: rows, imag: rows.map(() => [0, 0]) });
        writeFileSync(join(folder, name), text);
      }
      const { page, calls } = await open(scope);
      await ready(page);
      await openAdvanced(page);
      await field(page, 'Calibration folder').fill(folder);
      const cal = tab(page).locator('[data-light="Cal"]');
      await eventually(async () => (await tab(page).getByTestId('light-Cal').innerText()) === 'OK', 'the verified calibration light');
      expectTrue((await cal.getAttribute('class')).includes('tone-ok'), 'the verified calibration light is green');
      expectTrue((await cal.getAttribute('title')).includes(`External Cache (${folder}`), 'the light names the folder copy');
      expectTrue((await tab(page).getByTestId('calibrationCacheDir-hint').innerText()).startsWith(`Calibration in use: External Cache (${folder}`), 'the hint under the folder');
      const contexts = calls.filter((c) => c.name === 'set_hardware_context').map((c) => JSON.parse(c.body).request.calibrationCacheDir);
      expectEqual(contexts.at(-1), folder, 'the hardware context carries the folder');
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('kelmo_desktop_measurement_options_v1')));
      expectEqual(stored.byProfile['3x3_10mic'].calibrationCacheDir, folder, 'the folder is kept with the batch options');
      await startButton(page).click();
      const run = await eventually(() => calls.find((c) => c.name === 'start_measurement_command'), 'the start request');
      await batchEnded(page);
      expectEqual(JSON.parse(run.body).request.calibrationCacheDir, folder, 'the run request carries the folder');
      await logHas(page, `Calibration source: External Cache (${folder}`);
    },
  },
  {
    name: 'a batch shows live progress, logs its native lines and registers its results in the local pool',
    async run(scope) {
      const { page } = await open(scope);
      await ready(page);
      await watchProgress(page);
      await startButton(page).click();
      await batchEnded(page);
      await logHas(page, 'Nuvo measurement completed successfully.');
      const seen = await progressSeen(page);
      expectTrue(seen[0] === 'Preparing measurement settings' && seen.length >= 3, `progress steps shown: ${JSON.stringify(seen)}`);
      expectEqual(await tab(page).getByTestId('progress-percent').innerText(), '100%', 'the progress stays at its end');
      const lines = await logLines(page);
      expectTrue(lines.some((l) => l.startsWith('[NUVO] saved ')), 'saved files in the log');
      expectTrue(lines.some((l) => /^\[.+\] Calibration source: [A-Z]/.test(l)), 'the calibration source in words');
      const records = await eventually(async () => {
        const list = await poolRecords(page);
        return list.length > 0 && list;
      }, 'the results in the local pool');
      expectTrue(records.every((r) => r.uploadStatus === 'local_only' && r.profile === '3x3_10mic' && r.frequencyMaxHz === 4050), JSON.stringify(records[0]));
      // The pool panel under the setup card lists them at once, with the inspection of the newest.
      const listed = () => page.getByRole('region', { name: 'Measurement pool' }).getByRole('button', { name: /^Measurement result / }).count();
      await eventually(async () => (await listed()) === records.length, 'the results listed in the pool panel');
      const facts = await page.getByTestId('pool-facts').allInnerTexts();
      expectTrue(facts.every((f) => /^\d{1,2} \w{3} \d{4}, \d{2}:\d{2} · 3x3_10mic · 20, 50 mm · Sweep$/.test(f)), `each row tells when, which profile, heights and stimulus: ${JSON.stringify(facts)}`);
      await eventually(async () => (await page.getByTestId('inspection-status').count()) > 0, 'the inspection viewer shown');
    },
  },
  {
    name: 'a double click starts one batch',
    async run(scope) {
      const { page, count } = await open(scope);
      await ready(page);
      await startButton(page).dblclick();
      await batchEnded(page);
      await logHas(page, 'Nuvo measurement completed successfully.');
      expectEqual(count('start_measurement_command'), 1, 'start requests of a double click');
      // Two clicks in one task, before the page can draw the disabled button in between.
      await page.evaluate(() => {
        const button = document.querySelector('section[data-tab="measurement"] .batch-actions button');
        button.click();
        button.click();
      });
      await batchEnded(page);
      expectEqual(count('start_measurement_command'), 2, 'start requests of two clicks in one task');
      expectEqual((await logLines(page)).filter((l) => l.includes('Starting REAL Nuvo measurement: 3x3_10mic, serial ')).length, 2, 'start lines');
    },
  },
  {
    name: 'validation failures and a runner refusal reach the log',
    async run(scope) {
      const { page, count } = await open(scope);
      await ready(page);
      await openAdvanced(page);
      await field(page, 'Start index').fill('');
      await field(page, 'Noise duration s').fill('0.05');
      await field(page, 'System volume %').fill('150');
      await startButton(page).click();
      await logHas(page, 'Start index is required. System volume % must be at most 100. Noise duration s must be at least 0.1.');
      // Every wrong field is marked with its own message, and the status line above Start says why.
      const wrong = { 'Start index': 'Start index is required.', 'System volume %': 'System volume % must be at most 100.', 'Noise duration s': 'Noise duration s must be at least 0.1.' };
      for (const [label, text] of Object.entries(wrong)) {
        const input = field(page, label);
        expectEqual(await input.getAttribute('aria-invalid'), 'true', `${label} marked`);
        const described = await input.getAttribute('aria-describedby');
        expectEqual(await tab(page).locator(`[id="${described}"]`).innerText(), text, `the message beside ${label}`);
      }
      expectEqual(await field(page, 'Repeats / position').getAttribute('aria-invalid'), null, 'a good field is not marked');
      expectEqual(await tab(page).getByTestId('batch-status').innerText(), 'Start index is required. System volume % must be at most 100. Noise duration s must be at least 0.1.', 'the status line');
      // A mended field loses its mark while the others keep theirs.
      await field(page, 'System volume %').fill('75');
      await eventually(async () => (await field(page, 'System volume %').getAttribute('aria-invalid')) === null, 'the mended field unmarked');
      expectEqual(await field(page, 'Start index').getAttribute('aria-invalid'), 'true', 'the other field still marked');
      await field(page, 'Start index').fill('1');
      await field(page, 'Noise duration s').fill('5');
      await field(page, 'Frequency min Hz').fill('500');
      await field(page, 'Frequency max Hz').fill('500');
      await startButton(page).click();
      await logHas(page, 'Frequency max Hz must be greater than Frequency min Hz.');
      await field(page, 'Measurement Z mm').fill('high');
      await startButton(page).click();
      await logHas(page, 'Measurement Z is empty or invalid.');
      expectEqual(count('start_measurement_command'), 0, 'nothing started while the form is wrong');
      await field(page, 'Measurement Z mm').fill('20, 50');
      await field(page, 'Frequency min Hz').fill('80');
      await field(page, 'Frequency max Hz').fill('20000');
      await startButton(page).click();
      await logHas(page, 'Measurement failed: ');
      await batchEnded(page);
      expectTrue((await tab(page).getByTestId('batch-status').innerText()).startsWith('Measurement failed: '), 'the runner refusal in the status line');
      expectEqual(await tab(page).locator('[aria-invalid="true"]').count(), 0, 'no field marked after a valid start');
      expectEqual(await tab(page).getByTestId('batch-progress').getAttribute('data-phase'), 'failed', 'the failed progress record');
      expectEqual(count('start_measurement_command'), 1, 'the refused batch was sent once');
    },
  },
  {
    name: 'options are kept across a reload, numbers stored as numbers',
    async run(scope) {
      const { page } = await open(scope);
      await tab(page).getByLabel('Array profile').selectOption('4x4_18mic');
      await eventually(async () => (await field(page, 'File prefix').inputValue()) === 'Gyptone_Modus', 'the 4x4 defaults');
      await openAdvanced(page);
      await field(page, 'Measurement Z mm').fill('30 60');
      await field(page, 'Frequency max Hz').fill('6000');
      await field(page, 'Archive folder').fill('Hall B');
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('kelmo_desktop_measurement_options_v1')));
      expectEqual(stored.selectedProfileName, '4x4_18mic', 'the stored profile');
      expectEqual([stored.byProfile['4x4_18mic'].frequencyMaxHz, stored.byProfile['4x4_18mic'].zText], [6000, '30 60'], 'the stored options');
      await page.reload();
      await page.getByRole('button', { name: 'Start measurement' }).waitFor();
      await openAdvanced(page);
      await eventually(async () => (await tab(page).getByLabel('Array profile').inputValue()) === '4x4_18mic', 'the profile after reload');
      const values = [];
      for (const label of ['Measurement Z mm', 'Frequency max Hz', 'Archive folder', 'File prefix', 'Command targets']) values.push(await field(page, label).inputValue());
      expectEqual(values, ['30 60', '6000', 'Hall B', 'Gyptone_Modus', '25, 55'], 'the form after reload');
    },
  },
];
