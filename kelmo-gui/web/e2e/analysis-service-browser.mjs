// The analysis road against the local service `kelmo-service` and its compute node: a batch on the simulated
// rig over a porous absorber floor, synced into a project, "Start analysis", the job followed through its
// epochs in the queue panel and the bubble to ready, and the estimate in the results area (absorption chart,
// class and weighted absorption).
//
//   node e2e/analysis-service-browser.mjs <kelmo-desktop> <kelmo-service> <artifacts-dir>

import { join } from 'node:path';
import { startLocalService } from './local-service.mjs';
import { bridgeAnswer, dragOnto, eventually, expectEqual, expectTrue, freePort, launchBrowser, newContext, poolBatch, privateHome, runScript, signInWith, startServe, patient } from './harness.mjs';

const [executable, serviceExecutable, artifacts] = process.argv.slice(2);
if (!executable || !serviceExecutable || !artifacts) {
  console.error('usage: node e2e/analysis-service-browser.mjs <kelmo-desktop> <kelmo-service> <artifacts-dir>');
  process.exit(2);
}

const service = await startLocalService(serviceExecutable);
const home = privateHome('kelmo-analysis-service-');
// A free field over 50 mm of a 10 kPa·s/m² porous layer: the estimate has one clean reflection to fit.
const serve = await startServe(executable, home.home, await freePort(), {
  KELMO_SERVICE_URL: service.url,
  KELMO_SIM_FLOOR: 'absorber:10000:0.05',
  KELMO_SIM_TAIL: 'off',
});
const browser = await launchBrowser();
const owner = 'operator';
// The machine running CI may be loaded: waits are generous, none of them is a timing assertion.
const slow = 60000;

const pool = () => bridgeAnswer(serve, 'list_local_measurements', { request: { ownerUsername: owner } });

const text = async (locator) => ((await locator.count()) > 0 ? (await locator.first().innerText()).trim() : '');
const analysis = (page) => page.locator('section[data-tab="analysis"]');
// A figure's value; a withheld αw has a note beside it naming the bands left out.
const figure = (page, id) => analysis(page).getByTestId(id).locator('dd:not(.figure-note)').innerText();

let context = null;
const cases = [
  {
    name: 'a synced batch is analysed on the local node and its estimated absorption reaches the results',
    async run(scope) {
      const token = await service.signIn(owner, `${owner}-pass`);
      const project = await service.call('POST', 'projects', { name: 'Lab' }, token);
      expectEqual(project.status, 201, `project created: ${JSON.stringify(project.json)}`);
      // Measured from well below 250 Hz: the node's window resolves nothing within 200 Hz of the band's ends.
      const [record] = await poolBatch(serve, { owner, outputRoot: join(home.home, 'runs'), archiveDir: 'Road', prefix: 'Felt', frequencyMinHz: 20, frequencyMaxHz: 5000 });

      context = await newContext(browser, service.url);
      const page = await context.newPage();
      scope.page = page;
      await page.goto(serve.url, { timeout: patient(30000) });
      await signInWith(page, { username: owner });
      await page.getByTestId('user-pill').waitFor({ timeout: patient(30000) });

      // Synced by dragging the pool entry into the project.
      const measurementTab = page.locator('section[data-tab="measurement"]');
      const entry = measurementTab.getByRole('region', { name: 'Measurement pool' }).getByRole('button', { name: `Measurement result ${record.displayName}`, exact: true });
      await entry.waitFor({ timeout: patient(slow) });
      const organizer = measurementTab.getByRole('complementary', { name: 'Measurements' });
      await dragOnto(page, entry, organizer.locator(`li.tree-project[data-project-id="${project.json.id}"]`));
      const uploaded = await eventually(async () => (await pool()).find((r) => r.jsonPath === record.jsonPath && r.uploadStatus === 'uploaded'), 'the entry uploaded', slow);
      const measurementId = Number(uploaded.cloudMeasurementId);

      await page.getByRole('button', { name: 'Analysis', exact: true }).first().click();
      await page.getByTestId('analysis-hero').waitFor();
      const row = analysis(page).locator(`li[data-measurement-id="${measurementId}"] > button`);
      // The project's fold is read once the list has arrived, never before it.
      const lab = analysis(page).getByRole('button', { name: /^Lab/ }).first();
      await eventually(async () => (await row.count()) > 0 || (await lab.count()) > 0, 'the measurement list', slow);
      if ((await row.count()) === 0 && (await lab.getAttribute('aria-expanded')) === 'false') await lab.click();
      await row.click();
      await eventually(async () => (await text(page.getByTestId('analysis-title'))) === record.displayName, 'the measurement selected', slow);
      const nodePicker = page.getByTestId('analysis-hero').getByLabel('Node');
      await eventually(async () => (await nodePicker.innerText()).includes('local-cpu'), 'the local node offered', slow);
      const start = page.getByTestId('analysis-hero').getByRole('button', { name: 'Start analysis' });
      await eventually(() => start.isEnabled(), 'Start analysis enabled', slow);
      // Every step the queue panel names, however short the run.
      await page.evaluate(() => {
        window.__stepsSeen = [];
        new MutationObserver(() => {
          const step = document.querySelector('.queue-info')?.textContent;
          if (step && window.__stepsSeen.at(-1) !== step) window.__stepsSeen.push(step);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await start.click();

      // Followed through its steps in the queue panel and the bubble, to ready.
      await eventually(async () => (await text(page.getByTestId('bubble-title'))) === 'Ready', 'the bubble to say Ready', 300000);
      const steps = await page.evaluate(() => window.__stepsSeen);
      const [job] = (await service.call('GET', 'jobs', undefined, token)).json;
      expectEqual([job.status, job.computeServerName, job.measurementId], ['SUCCEEDED', 'local-cpu', measurementId], 'the job on the service');
      expectTrue(steps.includes('Fitting the surface impedance'), `steps shown on the way: ${steps.join(', ')}`);

      // The estimate in the results area: the absorption chart, the class and αw.
      await analysis(page).getByTestId('result-sidebar').waitFor({ timeout: patient(slow) });
      await analysis(page).locator('[data-testid="absorption-section"] .recharts-line').first().waitFor({ timeout: patient(slow) });
      const grade = await analysis(page).getByTestId('result-class').locator('strong').innerText();
      const alphaW = await figure(page, 'result-alpha-w');
      expectTrue(/^[A-E]$/.test(grade), `an absorption class (${grade})`);
      // A porous layer absorbs far more above 1 kHz than at 250 Hz: αw may carry the shape indicators.
      expectTrue(/^0\.\d\d( \([LMH]+\))?$/.test(alphaW) && Number(alphaW.slice(0, 4)) > 0.1, `a weighted absorption of the absorber (${alphaW})`);
      const [result] = (await service.call('GET', `results?jobId=${job.id}`, undefined, token)).json;
      const artifact = JSON.parse(result.artifactJson);
      expectEqual(artifact.freq.length, artifact.absorption_est.length, 'one absorption per frequency');
      console.log(`     class ${grade}, αw ${alphaW}, source at ${artifact.source_position.map((v) => v.toFixed(3)).join(', ')} m`);
    },
  },
];

await runScript('analysis on the local service', cases, artifacts, [
  () => context?.close(),
  () => browser.close(),
  () => serve.stop(),
  () => service.close(),
  () => home.remove(),
]);
