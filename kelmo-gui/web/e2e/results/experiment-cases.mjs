// Results cases of experiment runs: the newest of each profile and version compared, runs queued and
// followed to their results by an operator, and the panel kept from viewers.

import { eventually, expectEqual, expectTrue } from '../harness.mjs';
import { flatArtifact, measurementFile, trapArtifact } from '../results-fixtures.mjs';
import { download, fake, open, owner, panel, pick, world } from './steps.mjs';

export const experimentCases = [
  {
    name: 'experiment runs: the newest of each profile and version, compared',
    async run(scope) {
      const experiment = (runId, version, at, artifact) => ({
        runId, jobId: 70, measurementId: 200, dataFile: 'operator/runs/monday/Air_1.json', runMode: 'EXPERIMENT',
        experimentProfileId: 7, experimentProfileName: 'Night sweep', experimentProfileVersion: version, generatedAt: at, artifact,
      });
      const page = await open(scope, {
        seed: world({
          jobs: [{ id: 70, ownerUsername: owner, status: 'SUCCEEDED', measurementId: 200, runMode: 'EXPERIMENT' }],
          results: [
            experiment('exp-old-0001', 0, '2026-05-15T22:00:00Z', flatArtifact),
            experiment('exp-new-0001', 0, '2026-05-16T02:00:00Z', trapArtifact),
            experiment('exp-v1-00001', 1, '2026-05-16T03:00:00Z', flatArtifact),
          ],
        }),
      });
      await pick(page, 200);
      const experiments = panel(page).getByTestId('experiment-panel');
      await experiments.getByTestId('experiment-card').first().waitFor();
      const cards = await experiments.getByTestId('experiment-card').allInnerTexts();
      expectEqual(cards.length, 2, 'one card per profile and version');
      // Equal names keep the listed order (newest first).
      expectEqual(cards[0].split('\n').slice(0, 3), ['Night sweep', 'Version 1', 'Class C'], 'the v1 card');
      expectEqual(cards[1].split('\n'), ['Night sweep', 'Version 0', 'Class B', '16 May 2026, 03:00', '2 runs', 'SUCCEEDED', 'Run exp-new-', 'Weighted absorption 0.80'], 'the v0 card with its job status');
      const csv = await download(page, () => experiments.getByRole('button', { name: 'Export absorption CSV' }).click());
      expectEqual(csv.bytes.toString().split('\n')[0], 'frequency_hz,Night sweep · v1,Night sweep · v0', 'both chosen by default');
      await experiments.getByTestId('experiment-card').nth(0).click();
      const one = await download(page, () => experiments.getByRole('button', { name: 'Export absorption CSV' }).click());
      expectEqual(one.bytes.toString().split('\n')[0], 'frequency_hz,Night sweep · v0', 'a card toggles its run');
      expectEqual(await panel(page).locator('.run-picker option').count(), 1, 'the run picker lists standard runs only');
    },
  },
  {
    name: 'an operator queues and compares experiment runs',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      const experiments = panel(page).getByTestId('experiment-panel');
      const profiles = experiments.locator('.experiment-profiles label');
      await profiles.first().waitFor();
      // The built-in non-default and the archived profiles are not offered; the global default comes first.
      expectEqual(await profiles.allInnerTexts(), ['Global default Global default · BUILTIN · v1', 'Night sweep CUSTOM · v1'], 'run profiles');
      expectEqual(await profiles.locator('input').evaluateAll((els) => els.map((e) => e.checked)), [true, false], 'the global default is chosen at first');
      await experiments.getByRole('button', { name: 'Select all run profiles' }).click();
      await experiments.getByRole('button', { name: 'Run selected profiles now' }).click();
      const queue = experiments.getByTestId('experiment-queue');
      await queue.waitFor();
      const [sent] = fake.requests({ method: 'POST', path: '/api/v1/measurements/200/experiment-runs' });
      expectEqual(sent.json.profileIds, [101, 103], 'one run per chosen profile');
      const jobs = fake.snapshot().jobs.filter((j) => j.runMode === 'EXPERIMENT').map((j) => j.id);
      expectEqual(jobs.length, 2, 'two experiment jobs');
      await panel(page).getByTestId('workspace-notice').getByText("Queued experiment runs for 'Panel A.json'.").waitFor();
      expectTrue((await queue.innerText()).includes('2 experiment runs are active for this measurement.'), 'two active');
      fake.setJob({ id: jobs[1], status: 'RUNNING', progress: 40 });
      // RUNNING comes first: the card follows it with the compact meter.
      await eventually(async () => (await queue.getByTestId('job-meter').innerText()).startsWith('40%'), 'the running job\'s progress');
      expectTrue((await queue.innerText()).includes('Night sweep on '), 'the running job\'s profile and node');
      const finish = (id, profileId, name, artifact) => {
        fake.seed({ results: [{ runId: `exp-${id}`, jobId: id, measurementId: 200, runMode: 'EXPERIMENT', experimentProfileId: profileId, experimentProfileName: name, experimentProfileVersion: 1, generatedAt: '2026-05-16T10:00:00Z', artifact }] });
        fake.setJob({ id, status: 'SUCCEEDED', progress: 100 });
      };
      finish(jobs[0], 101, 'Global default', trapArtifact);
      await eventually(async () => (await queue.innerText()).includes('One experiment run is currently active for this measurement.'), 'one left active', 8000);
      finish(jobs[1], 103, 'Night sweep', flatArtifact);
      await eventually(async () => (await experiments.getByTestId('experiment-card').count()) === 2, 'a card per finished profile', 8000);
      await eventually(async () => (await queue.count()) === 0, 'the queue card leaves with the last active run', 8000);
      // The first finished run is chosen when it arrives and stays; the second joins by its card (on a loaded
      // machine both may arrive in one read of the results, and are then chosen together).
      const nightCard = experiments.getByTestId('experiment-card').nth(1);
      if ((await nightCard.getAttribute('aria-pressed')) !== 'true') await nightCard.click();
      const csv = await download(page, () => experiments.getByRole('button', { name: 'Export absorption CSV' }).click());
      expectEqual(csv.bytes.toString().split('\n')[0], 'frequency_hz,Global default · v1,Night sweep · v1', 'both runs compared');
    },
  },
  {
    name: 'the experiment panel is for operators, not viewers',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      await panel(page).getByTestId('experiment-panel').waitFor();
      await page.getByRole('button', { name: 'Log out' }).click();
      const viewerPage = await open(scope, {
        username: 'viewer',
        seed: {
          measurements: [{ id: 300, title: 'Viewer panel', ownerUsername: 'viewer', sourceDataPath: 'viewer/a.json' }],
          files: [{ path: 'viewer/a.json', text: JSON.stringify(measurementFile) }],
          results: [{ runId: 'run-v', jobId: 60, ownerUsername: 'viewer', measurementId: 300, dataFile: 'viewer/a.json', artifact: trapArtifact }],
        },
      });
      await pick(viewerPage, 300);
      await panel(viewerPage).getByTestId('result-sidebar').waitFor();
      expectEqual(await panel(viewerPage).getByTestId('experiment-panel').count(), 0, 'no experiment panel for a viewer');
    },
  },
];
