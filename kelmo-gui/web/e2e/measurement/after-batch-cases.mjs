// Measurement cases of what follows a start: a batch at real speed across tab switches and stopped, the
// viewer after a second batch, and automatic analysis of a batch's results in the chosen project.

import { eventually, expectEqual, expectTrue, outcome } from '../harness.mjs';
import { batchEnded, fake, field, instant, logHas, logLines, open, openAdvanced, poolRecords, ready, realSpeedServe, startButton, tab } from './steps.mjs';

export const afterBatchCases = [
  {
    name: 'a batch at real speed survives tab switches and stops on Stop',
    async run(scope) {
      const serve = await realSpeedServe();
      const { page, count } = await open(scope, serve);
      await ready(page);
      await openAdvanced(page);
      await field(page, 'Noise duration s').fill('1');
      await startButton(page).click();
      await eventually(async () => (await startButton(page).innerText()) === 'Measurement running...', 'the batch running');
      await page.getByRole('button', { name: 'Projects', exact: true }).click();
      await page.getByRole('button', { name: 'Measurement', exact: true }).click();
      expectEqual(await startButton(page).innerText(), 'Measurement running...', 'still running after a tab switch');
      await eventually(async () => (await tab(page).getByTestId('batch-progress').getAttribute('data-phase')) !== 'setup', 'a progress event from the runner', 15000);
      await tab(page).getByRole('button', { name: 'Stop', exact: true }).click();
      await logHas(page, 'Stop requested.');
      await batchEnded(page, 60000);
      expectEqual(count('start_measurement_command'), 1, 'one batch');
      const lines = await logLines(page);
      expectTrue(!lines.some((l) => l.includes('Nuvo measurement completed successfully.')), 'the stopped batch did not complete');
      // A stopped batch reads as cancelled everywhere, never as failed.
      expectTrue(lines.some((l) => l.endsWith('] Measurement cancelled.')), 'the cancelled line in the log');
      // The tab's own lines; the runner's [NUVO] lines are its log as it wrote it.
      const own = lines.filter((l) => !l.startsWith('[NUVO] '));
      expectTrue(!own.some((l) => l.includes('Nuvo measurement failed.') || / failed: .*measurement cancelled/.test(l)), `no failure lines: ${own.slice(0, 6).join(' | ')}`);
      expectEqual(await tab(page).getByTestId('batch-status').innerText(), 'Measurement cancelled.', 'the status line');
      // The runner's closing event and the pool's badge may follow the answer by a moment.
      await eventually(async () => (await tab(page).getByTestId('progress-phase').innerText()) === 'Cancelled', 'the progress phase "Cancelled"');
      expectTrue((await tab(page).getByTestId('progress-percent').innerText()) !== '100%', 'the bar keeps how far the batch came');
      await eventually(async () => (await page.getByTestId('pool-badge').innerText().catch(() => '')) === 'Cancelled', 'the pool badge "Cancelled"');
      await tab(page).getByRole('button', { name: 'Start measurement' }).waitFor();
    },
  },
  {
    name: 'after a second batch the viewer shows its newest result, not the entry selected before',
    async run(scope) {
      const { page } = await open(scope);
      await ready(page);
      await startButton(page).click();
      await batchEnded(page);
      const pool = page.getByRole('region', { name: 'Measurement pool' });
      const items = pool.getByRole('button', { name: /^Measurement result / });
      await eventually(async () => (await items.count()) > 0, 'the first results listed');
      await items.last().click();
      const earlier = new Set((await poolRecords(page)).map((r) => r.inspectionFile));
      await startButton(page).click();
      await batchEnded(page);
      await eventually(async () => {
        const fresh = (await poolRecords(page)).filter((r) => !earlier.has(r.inspectionFile)).map((r) => r.inspectionFile);
        return fresh.length > 0 && fresh.includes(await pool.getAttribute('data-preview-path'));
      }, 'the viewer on a result of the second batch');
    },
  },
  {
    name: 'with automatic analysis on, a batch\'s results go to the chosen project, are synced and analysed',
    async run(scope) {
      const { page } = await open(scope, instant, () =>
        fake.seed({ projects: [{ id: 500, name: 'Hall B', ownerUsername: 'operator' }, { id: 501, name: 'Attic', ownerUsername: 'operator', archivedAt: '2026-05-01T00:00:00Z' }] }),
      );
      await ready(page);
      const box = tab(page).getByLabel('Auto analysis');
      const project = tab(page).locator('.auto-analysis select');
      await box.check();
      let offered = '';
      await eventually(async () => (offered = (await project.locator('option').allTextContents()).join('|')) === 'Unsorted|Hall B', 'the active projects offered').catch((error) => {
        throw new Error(`${error.message} (offered: ${offered})`);
      });
      await project.selectOption({ label: 'Hall B' });
      const stored = await page.evaluate(() => [localStorage.getItem('kelmo_auto_analysis_after_measurement'), localStorage.getItem('kelmo_auto_analysis_project_id')]);
      expectEqual(stored, ['true', '500'], 'the switch and project stored');
      // Offline the switch is shown off and disabled with its reason.
      await page.context().setOffline(true);
      await eventually(async () => (await box.isDisabled()) && !(await box.isChecked()), 'disabled while offline');
      expectTrue((await tab(page).locator('.auto-analysis').innerText()).includes('Offline'), 'the reason shown');
      await page.context().setOffline(false);
      await eventually(async () => (await box.isEnabled()) && (await box.isChecked()), 'on again when online');

      const jobsBefore = fake.requests({ method: 'POST', path: '/api/v1/jobs' }).length;
      const poolBefore = new Set((await poolRecords(page)).map((r) => r.jsonPath));
      // The page's own answers to its job starts (through the desktop's proxy): the last step before its notice.
      let startsAnswered = 0;
      page.on('response', (r) => {
        if (!r.url().endsWith('/bridge/invoke/api_proxy_request')) return;
        const { request } = JSON.parse(r.request().postData() ?? '{}');
        if (request?.method === 'POST' && new URL(request.url).pathname === '/api/v1/jobs') startsAnswered += 1;
      });
      await startButton(page).click();
      await batchEnded(page);
      // From here each step follows from the one before, however long a loaded machine takes for it.
      let fresh = [];
      await outcome(async () => {
        fresh = (await poolRecords(page)).filter((r) => !poolBefore.has(r.jsonPath));
        return fresh.length > 0 && fresh.every((r) => r.uploadStatus === 'uploaded');
      }, 'the new results synced');
      const synced = fake.requests({ method: 'POST', path: '/api/v1/desktop/measurements/sync' }).map((r) => JSON.parse(r.parts.find((p) => p.name === 'metadata').text));
      expectTrue(fresh.every((r) => synced.some((m) => m.clientMeasurementId === r.clientMeasurementId && m.projectId === 500 && m.projectName === 'Hall B')), 'uploaded into Hall B');
      await outcome(() => startsAnswered === fresh.length, 'the answer to one analysis start per result');
      const analysed = fake.requests({ method: 'POST', path: '/api/v1/jobs' }).slice(jobsBefore).map((r) => r.json.measurementId).sort((a, b) => a - b);
      expectEqual(analysed, fresh.map((r) => Number(r.cloudMeasurementId)).sort((a, b) => a - b), 'each synced measurement analysed once');
      await outcome(async () => /^Auto analysis started for '/.test(await page.getByTestId('assignment-notice').innerText()), 'the notice');
    },
  },
];
