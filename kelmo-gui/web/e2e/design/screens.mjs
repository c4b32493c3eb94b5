// The design check's screens: how each is reached from a fresh page (`open`), what shows it is complete after
// a resize (`ready`), what ends it (`close`), what it needs first (`before`), and what more is measured on it
// (`extra`: the hovered frequency's read-out, the exported figure beside the screenshot).

import { join } from 'node:path';
import { hoverReadout } from '../design-audit.mjs';
import { eventually, patient, poolBatch } from '../harness.mjs';
import { analysis, devices, fake, home, measurementReady, measurementTab, out, owner, pick, realSpeedServe, slow, tabButton } from './steps.mjs';

export const screens = [
  {
    name: 'sign-in',
    user: null,
    async open(page) {
      await page.getByLabel('Username').waitFor();
    },
  },
  {
    name: 'measurement-idle',
    async open(page) {
      await measurementReady(page);
    },
  },
  {
    name: 'measurement-running',
    serve: realSpeedServe,
    async open(page) {
      await measurementReady(page);
      const details = measurementTab(page).locator('details.advanced-options');
      if (!(await details.evaluate((d) => d.open))) await details.locator('summary').click();
      await measurementTab(page).getByLabel('Noise duration s', { exact: true }).fill('60');
      await measurementTab(page).locator('.batch-actions button').first().click();
      await eventually(async () => (await measurementTab(page).getByTestId('batch-progress').getAttribute('data-phase').catch(() => 'setup')) !== 'setup', 'a progress event from the runner', slow);
    },
    async ready(page) {
      await measurementTab(page).getByRole('button', { name: 'Stop', exact: true }).waitFor();
    },
    async close(page) {
      await measurementTab(page).getByRole('button', { name: 'Stop', exact: true }).click();
      await measurementTab(page).getByRole('button', { name: 'Start measurement' }).waitFor({ timeout: patient(120000) });
    },
  },
  {
    name: 'pool-inspection',
    async before(serve) {
      await poolBatch(serve, { owner, outputRoot: join(home.home, 'runs'), archiveDir: 'Design', prefix: 'Hall' });
    },
    async open(page) {
      const pool = page.getByRole('region', { name: 'Measurement pool' });
      await pool.getByRole('button', { name: 'Measurement result Hall', exact: true }).first().waitFor({ timeout: patient(slow) });
      await eventually(async () => (await page.getByTestId('inspection-status').innerText()) === '3x3_10mic - 2 run(s)', 'the inspection viewer', slow);
    },
  },
  {
    name: 'projects',
    async open(page) {
      await tabButton(page, 'Projects').click();
      await page.getByRole('complementary', { name: 'Projects' }).getByText('Concert hall renovation').first().waitFor();
    },
  },
  {
    name: 'analysis-queue',
    async open(page) {
      await tabButton(page, 'Analysis').click();
      await page.getByTestId('analysis-hero').waitFor();
      await page.getByTestId('queue-status').waitFor();
      await eventually(async () => (await page.getByTestId('queue-status').innerText()).includes('Hall A'), 'the running job in the queue', slow);
      // The result of the measurement shown first, with its room figures (worked out in the page).
      await analysis(page).getByTestId('result-rt').waitFor({ timeout: patient(slow) });
    },
  },
  {
    name: 'results-single',
    async open(page) {
      await tabButton(page, 'Analysis').click();
      await pick(page, 200);
      await analysis(page).getByTestId('result-sidebar').waitFor({ timeout: patient(slow) });
      await analysis(page).locator('.recharts-line').first().waitFor({ timeout: patient(slow) });
      await analysis(page).getByTestId('result-rt').waitFor({ timeout: patient(slow) });
    },
    async ready(page) {
      await analysis(page).locator('.recharts-line').first().waitFor({ timeout: patient(slow) });
    },
    // After the measurements: the hovered frequency is read out with its values, and the absorption
    // figure is exported beside the screenshot (<screenshot>-figure.png) to be set against it.
    async extra(page, name) {
      const found = [await hoverReadout(page, analysis(page).getByTestId('absorption-section'))].filter(Boolean);
      const menu = analysis(page).getByTestId('absorption-figure-menu');
      await menu.getByRole('button').first().click();
      const [saved] = await Promise.all([
        page.waitForEvent('download', { timeout: patient(slow) }),
        menu.getByRole('menuitem', { name: /^PNG/ }).click(),
      ]);
      await saved.saveAs(join(out, `${name}-figure.png`));
      return found;
    },
  },
  {
    // Narrow windows fold the figures under the charts into "Result details", opened here.
    name: 'results-details',
    widths: [800],
    async open(page) {
      // Chosen from the sidebar of a wide window, then folded.
      await page.setViewportSize({ width: 1400, height: 900 });
      await tabButton(page, 'Analysis').click();
      await pick(page, 200);
      await analysis(page).locator('.recharts-line').first().waitFor({ timeout: patient(slow) });
      await page.setViewportSize({ width: 800, height: 900 });
      const details = analysis(page).getByTestId('result-details');
      if (!(await details.evaluate((d) => d.open))) await details.locator('summary').click();
      await analysis(page).getByTestId('result-provenance').waitFor({ timeout: patient(slow) });
    },
  },
  {
    name: 'results-compared',
    async open(page) {
      await tabButton(page, 'Analysis').click();
      await pick(page, 200);
      await analysis(page).getByRole('button', { name: 'Add run to compare' }).click();
      await pick(page, 201);
      await analysis(page).getByRole('button', { name: 'Add run to compare' }).click();
      await analysis(page).getByRole('heading', { name: 'Compare results' }).waitFor({ timeout: patient(slow) });
      await page.getByTestId('compare-dock').waitFor();
      await analysis(page).locator('.recharts-line').first().waitFor({ timeout: patient(slow) });
    },
    async ready(page) {
      await analysis(page).locator('.recharts-line').first().waitFor({ timeout: patient(slow) });
    },
    async extra(page) {
      return [await hoverReadout(page, analysis(page).getByTestId('comparison-charts').locator('.chart-section').last())].filter(Boolean);
    },
  },
  {
    name: 'analysis-chooser',
    // The measurement chooser is a sheet of narrow windows.
    widths: [800],
    async open(page) {
      await tabButton(page, 'Analysis').click();
      await page.getByTestId('analysis-hero').waitFor();
      await analysis(page).getByTestId('measurement-chip').click();
      await page.getByRole('dialog', { name: 'Choose measurement' }).getByText('Search or pick from recent measurements.').waitFor({ timeout: patient(slow) });
    },
  },
  {
    name: 'settings',
    async open(page) {
      await tabButton(page, 'Settings').click();
      await eventually(async () => (await page.getByTestId('default-summary').innerText()).includes('sampled frequencies'), 'the default summary', slow);
      await page.getByTestId('custom-profile').first().waitFor();
    },
  },
  {
    name: 'trash',
    async open(page) {
      await tabButton(page, 'Trash').click();
      await page.getByTestId('trash-item').filter({ hasText: 'Kept long' }).waitFor({ timeout: patient(slow) });
    },
  },
  {
    name: 'administration',
    user: 'admin',
    async before() {
      fake.seedDevices(devices);
    },
    async open(page) {
      await tabButton(page, 'Admin').click();
      await eventually(async () => (await page.getByTestId('admin-calibration').count()) === 2, 'the first device\'s versions', slow);
    },
  },
  {
    name: 'administration-users',
    user: 'admin',
    async open(page) {
      await tabButton(page, 'Admin').click();
      await page.getByRole('button', { name: 'Users', exact: true }).click();
      await eventually(async () => (await page.getByTestId('admin-user').count()) > 1, 'the user list', slow);
    },
  },
];
