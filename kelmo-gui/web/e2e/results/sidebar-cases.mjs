// Results cases of the measurement sidebar and what it shows: the compare toggles, the fold of narrow
// windows, a photo upload, a result that cannot be read or arrives while shown, bands withheld.

import { eventually, expectEqual, expectTrue } from '../harness.mjs';
import { withheldArtifact, withheldText } from '../results-fixtures.mjs';
import { box, download, fake, open, owner, panel, pick, world } from './steps.mjs';

export const sidebarCases = [
  {
    name: 'the sidebar\'s compare toggles switch measurements into the comparison and out',
    async run(scope) {
      const page = await open(scope, {
        seed: world({ measurements: [{ id: 203, title: 'Panel C', ownerUsername: owner, sourceDataPath: 'operator/c.json' }] }),
      });
      await pick(page, 200);
      const toggle = (id) => panel(page).locator(`li[data-measurement-id="${id}"] .tree-compare`);
      expectEqual([await toggle(203).innerText(), await toggle(203).isDisabled(), await toggle(203).getAttribute('title')], ['No result', true, 'No saved result yet'], 'a measurement without a result');
      expectEqual([await toggle(201).innerText(), await toggle(201).getAttribute('title')], ['Compare', 'Add to compare'], 'a comparable measurement');
      await toggle(200).click();
      // One compared run alone stays the single view.
      await panel(page).getByRole('heading', { name: 'Selected result' }).waitFor();
      expectEqual([await toggle(200).innerText(), await toggle(200).getAttribute('title')], ['Compared', 'Remove from compare'], 'a compared measurement');
      await toggle(201).click();
      await panel(page).getByRole('heading', { name: 'Compare results' }).waitFor();
      expectEqual(await panel(page).locator('li.is-selected').getAttribute('data-measurement-id'), '201', 'switching a toggle on selects the measurement');
      expectEqual(await panel(page).getByTestId('compared-run').allInnerTexts().then((t) => t.map((x) => x.split('\n')[0])), ['Panel A.json', 'Panel B'], 'the newest run of each, in the order chosen');
      const csv = await download(page, () => panel(page).getByRole('button', { name: 'Export absorption CSV' }).click());
      expectEqual(csv.bytes.toString().split('\n')[0], 'frequency_hz,Panel A,Panel B', 'both compared');
      // The comparison belongs to the workspace, not to the results area: another tab's visit keeps it.
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await page.getByRole('navigation').getByRole('button', { name: 'Analysis', exact: true }).click();
      await panel(page).getByRole('heading', { name: 'Compare results' }).waitFor();
      await toggle(200).click();
      await panel(page).getByRole('heading', { name: 'Selected result' }).waitFor();
      expectEqual(await toggle(200).innerText(), 'Compare', 'switched off');
      expectTrue((await page.getByTestId('compare-dock').innerText()).includes('1 selected for compare'), 'the other run stays compared');
    },
  },
  {
    name: 'narrow windows fold the result sidebar into "Result details"',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      await panel(page).getByTestId('result-sidebar').waitFor();
      expectEqual(await panel(page).getByTestId('result-details').count(), 0, 'no fold in a wide window');
      await page.setViewportSize({ width: 700, height: 760 });
      const fold = panel(page).getByTestId('result-details');
      await fold.waitFor();
      expectEqual(await fold.locator('summary').innerText(), 'Result details', 'the fold\'s title');
      expectEqual(await panel(page).getByTestId('result-sidebar').isVisible(), false, 'folded at first');
      const [chartWidth] = await box(panel(page).locator('.result-detail'));
      const [panelWidth] = await box(panel(page).getByTestId('results-panel'));
      expectTrue(chartWidth >= panelWidth - 40, `the charts keep the width (${chartWidth} of ${panelWidth})`);
      await fold.locator('summary').click();
      expectEqual(await panel(page).getByTestId('result-class').locator('strong').innerText(), 'B', 'unfolded, the class');
      await page.setViewportSize({ width: 1220, height: 820 });
    },
  },
  {
    name: 'a sidebar photo upload attaches to the measurement',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      await panel(page).getByTestId('result-sidebar').getByTestId('photo-input').setInputFiles({ name: 'wall.png', mimeType: 'image/png', buffer: Buffer.from('89504e470d0a1a0a', 'hex') });
      await eventually(() => fake.snapshot().measurements.find((m) => m.id === 200).photos.length === 1, 'photo attached');
    },
  },
  {
    name: 'an unparseable artifact gives the empty state; a finished job shows its result without reload',
    async run(scope) {
      const page = await open(scope, {
        seed: world({
          measurements: [{ id: 202, title: 'Broken', ownerUsername: owner, sourceDataPath: 'operator/x.json' }],
          jobs: [{ id: 52, ownerUsername: owner, status: 'SUCCEEDED', measurementId: 202 }, { id: 53, ownerUsername: owner, status: 'RUNNING', measurementId: 201, progress: 0.5 }],
          results: [{ runId: 'run-x', jobId: 52, measurementId: 202, dataFile: 'operator/x.json', generatedAt: '2026-05-16T09:50:00Z', artifactJson: '{"freq": [1, 2' }],
        }),
      });
      await pick(page, 202);
      await panel(page).getByTestId('results-empty').waitFor();
      await pick(page, 201);
      await panel(page).getByTestId('result-sidebar').waitFor();
      fake.setJob({ id: 53, status: 'SUCCEEDED', progress: 1 });
      fake.seed({ results: [] });
      // The finished job's result (run-53) carries an empty artifact: the run picker offers it beside the old one.
      await eventually(async () => (await panel(page).locator('.run-picker option').count()) === 2, 'second run listed', 8000);
    },
  },
  {
    name: 'a curve with bands withheld: "NC" and αw missing with the bands named, in the sidebar and on the cards',
    async run(scope) {
      const note = `Withheld: 100 Hz, 125 Hz, 160 Hz, 200 Hz, 250 Hz, 315 Hz (${withheldText})`;
      const page = await open(scope, {
        seed: world({
          measurements: [{ id: 202, title: 'Panel C', ownerUsername: owner, sourceDataPath: 'operator/runs/wednesday/Air_1.json' }],
          jobs: [
            { id: 52, ownerUsername: owner, status: 'SUCCEEDED', measurementId: 202 },
            { id: 72, ownerUsername: owner, status: 'SUCCEEDED', measurementId: 202, runMode: 'EXPERIMENT' },
          ],
          results: [
            { runId: 'run-c-000001', jobId: 52, measurementId: 202, dataFile: 'operator/runs/wednesday/Air_1.json', generatedAt: '2026-05-16T09:50:00Z', artifact: withheldArtifact },
            {
              runId: 'exp-c-000001', jobId: 72, measurementId: 202, dataFile: 'operator/runs/wednesday/Air_1.json', runMode: 'EXPERIMENT',
              experimentProfileId: 7, experimentProfileName: 'Night sweep', experimentProfileVersion: 0, generatedAt: '2026-05-16T02:00:00Z', artifact: withheldArtifact,
            },
          ],
        }),
      });
      await pick(page, 202);
      await panel(page).getByTestId('result-sidebar').waitFor();
      expectEqual(await panel(page).getByTestId('result-class').locator('strong').innerText(), 'NC', 'the class the rating gives');
      expectEqual(await panel(page).getByTestId('result-alpha-w').locator('dd').first().innerText(), '—', 'αw missing, not 0.00');
      expectEqual(await panel(page).getByTestId('result-alpha-w-note').innerText(), note, 'the withheld bands named');
      const card = panel(page).getByTestId('experiment-panel').getByTestId('experiment-card').first();
      await card.waitFor();
      const lines = (await card.innerText()).split('\n');
      expectTrue(lines.includes('Weighted absorption —') && lines.includes(note), `the experiment card: ${lines.join(' | ')}`);

      await panel(page).getByRole('button', { name: 'Add run to compare' }).click();
      await pick(page, 200);
      await panel(page).getByRole('button', { name: 'Add run to compare' }).click();
      await panel(page).getByRole('heading', { name: 'Compare results' }).waitFor();
      const notes = await panel(page).getByTestId('comparison-alpha-w-missing').allInnerTexts();
      expectEqual(notes, [`αw — · ${note}`], 'only the card of the curve with bands withheld says so');
    },
  },
];
