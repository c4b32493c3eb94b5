// The analysis road against the local service `kelmo-service` and its compute node: a batch on the simulated
// rig over a porous absorber floor, synced into a project, "Start analysis", the job followed through its
// epochs in the queue panel and the bubble to ready, and the estimate in the results area (absorption chart,
// class and weighted absorption); then "Run missing" for two more measurements with the job event stream cut
// while they run: each result is read as soon as the page learns its job has ended, the followed one's by
// its own poll and the other's by the job list's, never left to the results' next timed read.
//
//   node e2e/analysis-service-browser.mjs <kelmo-desktop> <kelmo-service> <artifacts-dir>

import { join } from 'node:path';
import { startLocalService } from './local-service.mjs';
import { bridgeAnswer, dragOnto, eventually, expectEqual, expectTrue, forgetStoredSession, freePort, launchBrowser, newContext, poolBatch, privateHome, runScript, signInWith, startServe, patient } from './harness.mjs';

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

// The page's job event stream, cut on request: the stream open then ends, and every later one is refused,
// as a dropped connection would leave them.
function cuttableJobEvents() {
  const real = window.fetch.bind(window);
  const open = new Set();
  let cut = false;
  window.fetch = (input, init = {}) => {
    const url = typeof input === 'string' ? input : input.url;
    if (!url.includes('/api/v1/jobs/events')) return real(input, init);
    if (cut) return Promise.reject(new TypeError('the job event stream is cut'));
    const controller = new AbortController();
    init.signal?.addEventListener('abort', () => controller.abort());
    open.add(controller);
    return real(input, { ...init, signal: controller.signal });
  };
  window.__cutJobEvents = () => {
    cut = true;
    for (const controller of open) controller.abort();
  };
}

// The cloud calls the page makes through the desktop's proxy, with the time each was sent and answered.
function watchCloudCalls(page) {
  const sent = [];
  const answered = [];
  const pathOf = (request) => {
    try {
      const url = new URL(JSON.parse(request.postData()).request.url);
      return url.pathname + url.search;
    } catch {
      return '';
    }
  };
  page.on('request', (request) => {
    if (request.url().endsWith('/bridge/invoke/api_proxy_request')) sent.push({ at: Date.now(), path: pathOf(request) });
  });
  page.on('response', async (response) => {
    if (!response.url().endsWith('/bridge/invoke/api_proxy_request')) return;
    // Taken as the answer arrives: a call the page makes in reply to it is sent before its body is read here.
    const at = Date.now();
    const path = pathOf(response.request());
    try {
      const answer = await response.json();
      answered.push({ at, path, body: answer.status === 200 ? JSON.parse(answer.body) : null });
    } catch {
      // an answer that is no JSON says nothing about jobs
    }
  });
  return { sent, answered };
}

// When the page first read that `jobId` had succeeded (its own record or the job list), by this clock.
function learnedSucceeded(calls, jobId) {
  for (const { at, path, body } of calls.answered) {
    if (!/^\/api\/v1\/jobs(\/\d+)?(\?|$)/.test(path) || !body) continue;
    const records = Array.isArray(body) ? body : [body];
    if (records.some((job) => job?.id === jobId && job.status === 'SUCCEEDED')) return at;
  }
  return null;
}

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
  {
    name: 'with the job event stream cut, each result of "Run missing" is read as soon as the page learns its job ended',
    async run(scope) {
      const token = await service.signIn(owner, `${owner}-pass`);
      const project = await service.call('POST', 'projects', { name: 'Batch lab' }, token);
      expectEqual(project.status, 201, `project created: ${JSON.stringify(project.json)}`);
      const records = await poolBatch(serve, { owner, outputRoot: join(home.home, 'runs'), archiveDir: 'Missing', prefix: 'Foam', files: 2 });
      expectEqual(records.length, 2, 'two pool entries');

      await context?.close();
      // The first case's session stays in the desktop's store: this page signs in for itself.
      await forgetStoredSession(serve);
      context = await newContext(browser, service.url);
      await context.addInitScript(cuttableJobEvents);
      const page = await context.newPage();
      scope.page = page;
      const calls = watchCloudCalls(page);
      await page.goto(serve.url, { timeout: patient(30000) });
      await signInWith(page, { username: owner });
      await page.getByTestId('user-pill').waitFor({ timeout: patient(30000) });

      // Both synced into the project by the page's own pass.
      await bridgeAnswer(serve, 'assign_local_measurements', {
        request: { ownerUsername: owner, paths: records.map((r) => r.jsonPath), targetProjectId: String(project.json.id), targetProjectPathSnapshot: 'Batch lab' },
      });
      const uploaded = await eventually(async () => {
        const entries = (await pool()).filter((r) => records.some((x) => x.jsonPath === r.jsonPath) && r.uploadStatus === 'uploaded');
        return entries.length === 2 ? entries : null;
      }, 'both entries uploaded', slow);
      const [first, second] = uploaded.map((r) => Number(r.cloudMeasurementId)).sort((a, b) => a - b);
      const titleOf = (id) => uploaded.find((r) => Number(r.cloudMeasurementId) === id).displayName;

      // The first one selected, so the page follows its job, which the node runs first; the other runs last.
      await page.getByRole('button', { name: 'Analysis', exact: true }).first().click();
      await page.getByTestId('analysis-hero').waitFor();
      const rowOf = (id) => analysis(page).locator(`li[data-measurement-id="${id}"] > button`);
      const folder = analysis(page).getByRole('button', { name: /^Batch lab/ }).first();
      await eventually(async () => (await rowOf(first).count()) > 0 || (await folder.count()) > 0, 'the measurement list', slow);
      if ((await rowOf(first).count()) === 0 && (await folder.getAttribute('aria-expanded')) === 'false') await folder.click();
      await rowOf(first).click();
      const nodePicker = page.getByTestId('analysis-hero').getByLabel('Node');
      await eventually(async () => (await nodePicker.innerText()).includes('local-cpu'), 'the local node offered', slow);
      const runMissing = page.getByTestId('analysis-hero').getByRole('button', { name: 'Run missing' });
      await eventually(() => runMissing.isEnabled(), 'Run missing enabled', slow);
      await runMissing.click();
      const jobsOf = async () => (await service.call('GET', 'jobs', undefined, token)).json.filter((j) => [first, second].includes(j.measurementId));
      const queued = await eventually(async () => ((await jobsOf()).length === 2 ? await jobsOf() : null), 'two jobs queued', slow);
      const jobFor = (id) => queued.find((j) => j.measurementId === id).id;
      // Begun, not only queued: a short job may pass from queued to succeeded between two reads.
      await eventually(async () => (await jobsOf()).some((j) => j.status !== 'QUEUED'), 'the first job begun', slow);
      await page.evaluate(() => window.__cutJobEvents());

      // The followed measurement's result on screen once its job has finished; the other job runs on.
      const firstDone = await eventually(async () => (await jobsOf()).find((j) => j.measurementId === first && j.status === 'SUCCEEDED'), 'the followed job succeeded on the service', 300000);
      // Its αw, or "—" where the room kept bands from the estimate (their note beside it): either is the result.
      const alphaW = analysis(page).getByTestId('result-alpha-w').locator('dd:not(.figure-note)');
      await eventually(async () => (await alphaW.count()) > 0 && /^(0\.\d\d|—)/.test(await alphaW.innerText()), 'the followed measurement\'s result', slow);
      const shownAt = Date.now();
      await eventually(async () => (await jobsOf()).every((j) => j.status === 'SUCCEEDED'), 'both jobs succeeded on the service', 300000);

      for (const [what, id] of [['followed', first], ['other', second]]) {
        const jobId = jobFor(id);
        const learned = await eventually(() => learnedSucceeded(calls, jobId), `the page reading that the ${what} job succeeded`, slow);
        const read = await eventually(() => calls.sent.find((c) => c.at >= learned && /^\/api\/v1\/results\?mode=STANDARD/.test(c.path)), `a results read after the ${what} job ended`, 40000);
        const late = read.at - learned;
        console.log(`     ${what} job ${jobId}: results read ${late} ms after the page learned it had ended`);
        // A timed read of the results comes 30 s after the last job ended; the read that follows the finish
        // comes at once (the bound is for a busy machine, where the page's answers queue for seconds).
        expectTrue(late < patient(2500), `the ${what} job's results read ${late} ms after the page learned it ended`);
      }
      // The product's promise is 2 s; this bound only keeps a result left to a timed read (up to 30 s) from
      // passing on a machine busy enough to queue the page's answers.
      const finished = Date.parse(firstDone.finishedAt);
      console.log(`     the followed result on screen ${shownAt - finished} ms after the service finished its job`);
      expectTrue(shownAt - finished < patient(5000), `the followed result on screen ${shownAt - finished} ms after its job finished`);

      // The other measurement shows its own run, read when its job ended; its αw may be withheld like the first's.
      const [otherResult] = (await service.call('GET', `results?jobId=${jobFor(second)}`, undefined, token)).json;
      await rowOf(second).click();
      await eventually(async () => (await text(page.getByTestId('analysis-title'))) === titleOf(second), 'the other measurement chosen', slow);
      const run = analysis(page).locator('.run-picker select');
      await eventually(async () => (await run.count()) > 0 && (await run.inputValue()) === otherResult.runId, 'the other measurement\'s own run', slow);
      await eventually(async () => (await alphaW.count()) > 0 && /^(0\.\d\d|—)/.test(await alphaW.innerText()), 'the other measurement\'s result', slow);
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
