// Browser tests of the analysis tab and the job displays against the fake cloud service: starting a job
// and following it through the queue panel and the bubble, cancelling and stopping, compute nodes, the
// missing-analysis batch and clearing, tracking across a reload and a user switch, the bubble's drag and
// position, and a job stream that ends while polling carries on.
//
//   node e2e/analysis-browser.mjs <kelmo-desktop> <artifacts-dir>

import { startFakeCloud } from './fake-cloud/server.mjs';
import { eventually, expectEqual, expectTrue, freePort, launchBrowser, newContext, pauseTimers, privateHome, runTimers, startServe, runScript, scriptArguments, patient } from './harness.mjs';

const { executable, artifacts } = scriptArguments('analysis-browser.mjs');

const fake = await startFakeCloud();
const home = privateHome('kelmo-analysis-');
const serve = await startServe(executable, home.home, await freePort());
const browser = await launchBrowser();

const dataset = JSON.stringify({
  frequencies: [100, 125, 250, 500, 1000, 2000, 4000, 8000],
  coordinates: [[-0.05, 0, 0.2], [0, 0.1, 0.2], [0.05, 0.2, 0.3]],
  pressures: {
    real: [[1, 2, 3, 4, 5, 6, 7, 8], [1, 2, 3, 4, 5, 6, 7, 8], [1, 2, 3, 4, 5, 6, 7, 8]],
    imag: [[0, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0]],
  },
  surfaceVertices: [[0, 0, 0]],
  temperature: 20,
});

const owner = 'operator';
const world = {
  measurements: [
    { id: 300, title: 'Hall A', ownerUsername: owner, sourceDataPath: 'operator/hall-a.json' },
    { id: 301, title: 'Hall B', ownerUsername: owner, sourceDataPath: 'operator/hall-b.json' },
  ],
  files: [
    { path: 'operator/hall-a.json', text: dataset },
    { path: 'operator/hall-b.json', text: dataset },
  ],
};

let lastContext = null;
async function signIn(page, username) {
  await page.getByLabel('Username').fill(username);
  await page.getByLabel('Password', { exact: true }).fill(`${username}-pass`);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByTestId('user-pill').waitFor({ timeout: patient(10000) });
}

// A fresh fake world and a signed-in page on the analysis tab; `before` runs on the fresh world.
async function open(scope, { username = owner, seed = world, before, viewport } = {}) {
  await lastContext?.close().catch(() => {});
  fake.reset();
  fake.seed(seed);
  before?.();
  const ctx = await newContext(browser, fake.url);
  if (viewport) await ctx.pages()[0]?.setViewportSize(viewport);
  lastContext = ctx;
  const page = await ctx.newPage();
  scope.page = page;
  await page.goto(serve.url);
  await signIn(page, username);
  await showAnalysis(page);
  return page;
}

async function showAnalysis(page) {
  await page.getByRole('button', { name: 'Analysis', exact: true }).first().click();
  await page.getByTestId('analysis-hero').waitFor();
}

const hero = (page) => page.getByTestId('analysis-hero');
const start = (page) => hero(page).getByRole('button', { name: 'Start analysis' });
const notice = (page) => page.locator('[data-tab="analysis"]').getByTestId('workspace-notice');
const bubble = (page) => page.getByTestId('analysis-bubble');
const text = async (locator) => ((await locator.count()) > 0 ? (await locator.first().innerText()).trim() : '');
async function reads(locator, expected, what) {
  await eventually(async () => (await text(locator)) === expected, `${what} "${expected}" (was "${await text(locator)}")`, 8000);
}
const createdJobs = () => fake.requests({ method: 'POST', path: '/api/v1/jobs' });
const lastJobId = () => fake.snapshot().jobs.at(-1).id;

async function startOne(page) {
  await eventually(() => start(page).isEnabled(), 'Start analysis enabled');
  await start(page).click();
  await eventually(() => createdJobs().length > 0, 'the job creation');
  return lastJobId();
}

const cases = [
  {
    name: 'a started job is followed from waiting through its epochs to ready, then the bubble goes',
    async run(scope) {
      const page = await open(scope, { before: () => fake.seed({ jobs: [{ id: 90, ownerUsername: 'admin', status: 'PENDING', computeServerId: 1 }] }) });
      await reads(page.getByTestId('analysis-title'), 'Hall A', 'hero title');
      const id = await startOne(page);
      const body = createdJobs()[0].json;
      expectEqual(Object.keys(body), ['jobName', 'description', 'computeServerId', 'measurementId', 'epochs', 'learningRate',
        'freqMin', 'freqMax', 'frequencies', 'coordinates', 'pressures', 'temperature', 'surfaceVertices', 'dataFileName',
        'referenceImpedanceReal', 'referenceImpedanceImag', 'maxAttempts'], 'body members');
      expectEqual([body.jobName, body.measurementId, body.freqMin, body.freqMax, body.frequencies], ['hall-a-125-4000Hz', 300, 125, 4000, [125, 250, 500, 1000, 2000, 4000]], 'body range');
      expectEqual(body.description, 'Web beta run for hall-a.json | epochs=2500 | lr=0.001 | freq_range=125-4000Hz', 'description');
      expectEqual(body.coordinates[1][0][0], 0.001, 'a microphone on the centre plane is nudged');
      await reads(page.getByTestId('queue-top'), '1 job ahead', 'queue place');
      await reads(page.getByTestId('bubble-subtitle'), '1 ahead', 'bubble place');
      fake.setJob({ id, status: 'RUNNING', progress: 10, statusInfo: 'Epoch 50/100' });
      await reads(page.getByTestId('queue-top'), '50.0%', 'epoch progress');
      await reads(page.getByTestId('epoch-tag'), 'Epoch 50/100', 'epoch tag');
      await reads(page.getByTestId('bubble-title'), 'Running', 'bubble title');
      await page.getByRole('button', { name: 'Projects', exact: true }).click();
      await reads(page.getByTestId('bubble-subtitle'), '50.0%', 'bubble on another tab');
      fake.setJob({ id, status: 'SUCCEEDED', progress: 100, statusInfo: 'done' });
      await reads(page.getByTestId('bubble-title'), 'Ready', 'ready pill');
      // The ready pill holds for 8 s of the page's clock, which stands still while it is clicked, however
      // slowly a busy machine runs the page (the hold's length is the bubble rules' own test).
      await pauseTimers(page);
      await page.getByTestId('bubble-pill').click();
      await page.getByTestId('analysis-hero').waitFor();
      await runTimers(page);
      await eventually(async () => (await bubble(page).count()) === 0, 'the bubble gone after the hold', 10000);
    },
  },
  {
    name: 'a waiting job is cancelled, a running one stops and stays tracked until it settles',
    async run(scope) {
      const page = await open(scope);
      const first = await startOne(page);
      await page.getByRole('button', { name: 'Cancel queued analysis' }).first().click();
      await reads(notice(page), 'Analysis cancelled.', 'cancel notice');
      expectEqual(fake.requests({ method: 'POST', path: `/api/v1/jobs/${first}/cancel` })[0].json, { reason: 'Cancelled from desktop app' }, 'cancel reason');
      fake.clearRequests();
      const second = await startOne(page);
      fake.setJob({ id: second, status: 'RUNNING', progress: 30 });
      await reads(page.getByTestId('queue-top'), '30%', 'running');
      await page.getByTestId('queue-status').getByRole('button', { name: 'Stop running analysis' }).click();
      await reads(notice(page), 'Cancellation requested. The worker will stop at the next safe checkpoint.', 'stop notice');
      await reads(page.getByTestId('queue-top'), 'Stopping', 'stopping');
      const stored = await page.evaluate(() => localStorage.getItem('kelmo_beta_web_compute_tracking:operator'));
      expectEqual(JSON.parse(stored).trackedComputeJobId, second, 'still tracked');
      expectTrue(await page.getByTestId('queue-status').getByRole('button', { name: 'Stop running analysis' }).isDisabled(), 'stop disabled');
    },
  },
  {
    name: 'offline nodes are hidden, all offline are shown, a vanished chosen node blocks the actions',
    async run(scope) {
      const page = await open(scope, {
        before: () => fake.setComputeServers([
          { id: 1, name: 'mlserver-gpu_01', status: 'OFFLINE' },
          { id: 2, name: 'a-very-long-node-name-x', status: 'NORMAL' },
        ]),
      });
      const picker = page.getByTestId('node-picker');
      await eventually(async () => (await picker.locator('option').allInnerTexts()).join('|') === 'a-very-long-nod…', 'only the healthy node');
      fake.setComputeServers([{ id: 3, name: 'mlserver-gpu_01', status: 'OFFLINE' }]);
      await eventually(async () => (await picker.locator('option').allInnerTexts()).join('|') === 'Select node|ML gpu 01', 'select node offered', 15000);
      expectTrue(await start(page).isDisabled(), 'start blocked');
      expectTrue(await hero(page).getByRole('button', { name: 'Run missing' }).isDisabled(), 'run missing blocked');
      await picker.selectOption('3');
      await eventually(() => start(page).isEnabled(), 'start enabled on the chosen node');
    },
  },
  {
    name: 'run missing queues a batch with progress, then queues none; clear asks twice and run missing disarms it',
    async run(scope) {
      const page = await open(scope);
      await hero(page).getByRole('button', { name: 'Clear all' }).click();
      await hero(page).getByRole('button', { name: 'Confirm clear' }).waitFor();
      await hero(page).getByRole('button', { name: 'Run missing' }).click();
      await reads(notice(page), 'Queued 2 missing analyses. Skipped 0.', 'queued notice');
      await hero(page).getByRole('button', { name: 'Clear all' }).waitFor();
      const [a, b] = fake.snapshot().jobs.map((j) => j.id);
      fake.setJob({ id: b, status: 'SUCCEEDED', progress: 100 });
      fake.setJob({ id: a, status: 'RUNNING', progress: 50 });
      await reads(page.getByTestId('batch-tag'), 'Batch 1/2 · 75%', 'batch progress');
      await hero(page).getByRole('button', { name: 'Run missing' }).click();
      await reads(notice(page), 'No missing analyses were queued. Skipped 2.', 'nothing queued');
      await hero(page).getByRole('button', { name: 'Clear all' }).click();
      await hero(page).getByRole('button', { name: 'Confirm clear' }).click();
      await reads(notice(page), 'Cleared 2 analyses and 1 saved results.', 'cleared');
      expectEqual(await page.evaluate(() => localStorage.getItem('kelmo_beta_web_compute_tracking:operator')), null, 'tracking emptied');
    },
  },
  {
    name: 'tracking survives a reload and belongs to its user; a job the service lost is dropped',
    async run(scope) {
      const page = await open(scope);
      const id = await startOne(page);
      fake.setJob({ id, status: 'RUNNING', progress: 20 });
      await page.reload();
      await showAnalysis(page);
      await reads(page.getByTestId('queue-top'), '20%', 'followed after reload');
      await page.getByRole('button', { name: 'Log out' }).click();
      await signIn(page, 'viewer');
      await showAnalysis(page);
      expectEqual(await page.getByTestId('queue-status').count(), 0, 'nothing followed for another user');
      expectEqual(await page.evaluate(() => localStorage.getItem('kelmo_beta_web_compute_tracking:viewer')), null, 'nothing written for viewer');
      await page.getByRole('button', { name: 'Log out' }).click();
      fake.deleteJob({ id });
      await signIn(page, owner);
      await eventually(
        async () => (await page.evaluate(() => localStorage.getItem('kelmo_beta_web_compute_tracking:operator'))) === null,
        'the lost job dropped from tracking',
        15000,
      );
    },
  },
  {
    name: 'the bubble is dragged, kept across a reload, pulled back into a shrunk window and zoomed body',
    async run(scope) {
      const page = await open(scope);
      await startOne(page);
      const pill = page.getByTestId('bubble-pill');
      await pill.waitFor();
      const box = await eventually(() => pill.boundingBox(), 'the pill laid out');
      await page.mouse.move(box.x + 10, box.y + 10);
      await page.mouse.down();
      await page.mouse.move(box.x + 12, box.y + 11);
      await page.mouse.move(300, 200, { steps: 5 });
      await page.mouse.up();
      expectEqual(await page.getByTestId('bubble-panel').count(), 0, 'the drag did not open the panel');
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('kelmo.analysisBubblePosition')));
      expectEqual([stored.x, stored.y], [290, 190], 'stored on release');
      await page.reload();
      const after = await eventually(() => pill.boundingBox(), 'the pill after the reload');
      expectEqual([Math.round(after.x), Math.round(after.y)], [290, 190], 'kept across a reload');
      await page.setViewportSize({ width: 320, height: 240 });
      await eventually(async () => {
        const p = JSON.parse(await page.evaluate(() => localStorage.getItem('kelmo.analysisBubblePosition')));
        const b = await bubble(page).boundingBox();
        return p.x + b.width <= 320 - 12 + 0.5 && p.y + b.height <= 240 - 12 + 0.5;
      }, 'pulled back inside the shrunk window');
      await page.setViewportSize({ width: 1220, height: 820 });
      await page.evaluate(() => (document.body.style.zoom = '1.4'));
      await page.setViewportSize({ width: 600, height: 500 });
      await eventually(async () => {
        const b = await bubble(page).boundingBox();
        return b.x + b.width <= 600 - 12 + 1 && b.y + b.height <= 500 - 12 + 1 && b.x >= 11;
      }, 'inside the window at zoom 1.4');
    },
  },
  {
    name: 'a failed job waits in the bubble with its error until dismissed',
    async run(scope) {
      const page = await open(scope);
      const id = await startOne(page);
      await reads(page.getByTestId('bubble-title'), 'Waiting', 'waiting pill');
      fake.setJob({ id, status: 'FAILED', lastError: 'Worker ran out of memory' });
      await reads(page.getByTestId('bubble-title'), 'Check', 'attention pill');
      await reads(page.getByTestId('bubble-subtitle'), '1 failed', 'failed count');
      await page.getByTestId('bubble-pill').click();
      await page.getByText('Worker ran out of memory').waitFor();
      await page.getByRole('button', { name: 'Dismiss failed' }).click();
      await eventually(async () => (await bubble(page).count()) === 0, 'the bubble gone');
    },
  },
  {
    name: 'with the job stream closed, polling alone carries the progress',
    async run(scope) {
      const page = await open(scope);
      const id = await startOne(page);
      fake.script({ method: 'GET', path: '/api/v1/jobs/events', status: 503, times: 0 });
      fake.closeStreams();
      fake.setJob({ id, status: 'RUNNING', progress: 64, silent: true });
      await reads(page.getByTestId('queue-top'), '64%', 'polled progress');
      fake.unscript({ path: '/api/v1/jobs/events' });
    },
  },
  {
    name: 'a node list that fails says so and blocks the start',
    async run(scope) {
      const page = await open(scope, { before: () => fake.script({ method: 'GET', path: '/api/v1/compute-servers/available', status: 500, times: 0 }) });
      await eventually(async () => (await page.getByTestId('node-picker').locator('option').allInnerTexts()).join('|') === 'Nodes unavailable', 'nodes unavailable', 15000);
      expectTrue(await start(page).isDisabled(), 'start blocked');
    },
  },
  {
    name: "the organizer's Analysis button starts once, keeps the tab, and a failed start leaves the shown data alone",
    async run(scope) {
      const other = JSON.parse(dataset);
      other.frequencies = other.frequencies.map((f) => f + 1);
      const seed = { ...world, files: [world.files[0], { path: 'operator/hall-b.json', text: JSON.stringify(other) }] };
      const page = await open(scope, { seed });
      await reads(page.getByTestId('analysis-title'), 'Hall A', 'Hall A selected');
      await page.getByRole('button', { name: 'Measurement', exact: true }).first().click();
      const organizer = page.locator('[data-tab="measurement"]');
      await organizer.getByRole('button', { name: /^Unsorted/ }).click();
      const analyse = organizer.locator('li[data-measurement-id="301"] .tree-analysis');
      fake.script({ method: 'POST', path: '/api/v1/jobs', status: 503, body: { message: 'Queue offline' } });
      await analyse.click();
      await eventually(async () => (await analyse.innerText()) === 'Analysis', 'the button free again');
      await showAnalysis(page);
      await reads(notice(page), "Could not start analysis for 'Hall B': Queue offline", 'failure notice');
      await reads(page.getByTestId('analysis-title'), 'Hall A', 'Hall A still shown');
      fake.clearRequests();
      await startOne(page);
      const sent = createdJobs()[0].json;
      expectEqual([sent.measurementId, sent.frequencies[0]], [300, 125], "Hall A's id with Hall A's data");
      // The page shows the Analysis tab once the service's answer is in: leave for the Measurement tab after it.
      await eventually(async () => (await start(page).count()) === 1 && start(page).isEnabled(), "the start's answer in");
      await page.getByRole('button', { name: 'Measurement', exact: true }).first().click();
      fake.clearRequests();
      fake.hold({ method: 'POST', path: '/api/v1/jobs' });
      await analyse.click();
      await eventually(async () => (await analyse.innerText()) === '...', 'the button busy');
      expectTrue(await analyse.isDisabled(), 'a second press is refused while it starts');
      fake.release({ method: 'POST', path: '/api/v1/jobs' });
      await eventually(async () => (await organizer.locator('li[data-measurement-id="301"] .tree-analysis').count()) === 0, 'Hall B off the missing list');
      expectEqual(createdJobs().length, 1, 'one job');
      expectTrue(await organizer.isVisible(), 'the tab stayed');
      await showAnalysis(page);
      await reads(notice(page), "Analysis started for 'Hall B'. Track it in Analysis when ready.", 'started notice');
      await reads(page.getByTestId('analysis-title'), 'Hall B', 'Hall B selected on success');
    },
  },
  {
    name: 'a narrow window chooses the measurement from a sheet and keeps Clear all under More',
    async run(scope) {
      const page = await open(scope, { before: () => fake.seed({ jobs: [{ id: 95, status: 'SUCCEEDED', measurementId: 300 }], results: [{ jobId: 95, measurementId: 300 }] }) });
      await page.setViewportSize({ width: 800, height: 760 });
      const chip = page.locator('section[data-tab="analysis"]').getByTestId('measurement-chip');
      await reads(chip.locator('strong'), 'Hall A', 'chip title');
      await chip.click();
      const sheet = page.getByRole('dialog', { name: 'Choose measurement' });
      await sheet.getByText('Search or pick from recent measurements.').waitFor();
      // Both records are made in one seed, a millisecond apart on a busy machine, so their order is not fixed.
      await reads(sheet.locator('.mobile-rows li').filter({ hasText: 'Hall A' }).locator('.chip'), 'Analyzed', 'result status');
      await sheet.getByRole('button', { name: /^Hall B/ }).click();
      await eventually(async () => (await sheet.count()) === 0, 'the sheet closed');
      await reads(chip.locator('strong'), 'Hall B', 'chip after the choice');
      await reads(page.getByTestId('analysis-title'), 'Hall B', 'hero after the choice');
      await hero(page).getByText('More').click();
      await hero(page).getByRole('button', { name: 'Clear all' }).waitFor();
    },
  },
  {
    name: 'a start refused by the service stands in the error line',
    async run(scope) {
      const page = await open(scope, {
        before: () => fake.script({ method: 'POST', path: '/api/v1/jobs', status: 400, body: { message: 'Bad request', details: 'Queue is closed.' } }),
      });
      await eventually(() => start(page).isEnabled(), 'Start analysis enabled');
      await start(page).click();
      await reads(page.getByTestId('analysis-error'), 'Queue is closed.', 'error line');
    },
  },
];

await runScript('analysis', cases, artifacts, [
  () => lastContext?.close(),
  () => browser.close(),
  () => serve.stop(),
  () => fake.close(),
  () => home.remove(),
]);
