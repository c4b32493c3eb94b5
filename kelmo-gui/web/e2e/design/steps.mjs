// The world the design check takes its screens in and the steps they share: the fake cloud service with
// one world for every signed-in screen, data as long as real data gets (a batch of the simulated 4x4 array
// in the pool, synced into a project of a 60-character name), one `kelmo-desktop --serve` at instant speed
// and one at real speed started on first use, the browser; a screen opened in a fresh page in a theme and a
// page zoom, and the page's requests followed until every answer it asked for has arrived.

import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { stillStyle } from '../design-audit.mjs';
import { bridgeAnswer, eventually, poolBatch, scriptWorld, signInWith, patient } from '../harness.mjs';
import { flatArtifact, measurementFile, trapArtifact } from '../results-fixtures.mjs';

const script = await scriptWorld('design-browser.mjs', 'kelmo-design-');
// The running batch needs a rig that takes time (`realSpeed`); started only when that screen is taken.
export const { executable, artifacts, fake, home, serve: instant, realSpeed, browser, cleanups } = script;
export const out = join(artifacts, process.env.KELMO_DESIGN_OUT ?? 'design');
mkdirSync(out, { recursive: true });
export const owner = 'operator';
export const slow = 45000;

const dataset = JSON.stringify({
  frequencies: [100, 125, 250, 500, 1000, 2000, 4000, 8000],
  coordinates: [[-0.05, 0, 0.2], [0, 0.1, 0.2], [0.05, 0.2, 0.3]],
  pressures: { real: [[1, 2, 3, 4, 5, 6, 7, 8], [1, 2, 3, 4, 5, 6, 7, 8], [1, 2, 3, 4, 5, 6, 7, 8]], imag: [[0, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0, 0, 0]] },
  surfaceVertices: [[0, 0, 0]],
  temperature: 20,
});
const hoursAhead = (h) => new Date(Date.parse('2026-05-16T10:00:00.000Z') + h * 3_600_000).toISOString();

// Names as long as users give them (60 characters), and a batch of the simulated 4x4 array corrected with
// its built-in calibration: its result files name that calibration's file, one long word. Both files are in
// the pool, synced into the long-named project; the first is also the source of the result shown.
const projectName = 'Concert hall renovation: north wing balcony, stage and ceiling';
const longTitle = 'Panel A perforated birch veneer over mineral wool, 50 mm gap';
const longEntry = 'Felt1 sample on the balcony, second row, seats 14 to 22 north';
const synced = await poolBatch(instant, { owner, outputRoot: join(home.home, 'runs'), archiveDir: 'Design', prefix: 'Felt1', profile: '4x4_18mic', files: 2 });
await bridgeAnswer(instant, 'rename_local_measurement', { request: { ownerUsername: owner, path: synced[1].jsonPath, displayName: longEntry } });
await bridgeAnswer(instant, 'assign_local_measurements', { request: { ownerUsername: owner, paths: synced.map((r) => r.jsonPath), targetProjectId: '100', targetProjectPathSnapshot: projectName } });
for (const [i, record] of synced.entries()) {
  for (const mark of ['mark_local_measurement_uploading', 'mark_local_measurement_uploaded'])
    await bridgeAnswer(instant, mark, { request: { ownerUsername: owner, path: record.jsonPath, cloudMeasurementId: String(400 + i) } });
}
const resultFile = readFileSync(synced[0].jsonPath, 'utf8');

// One world for every signed-in screen: projects with measurements, results of two runs, a queue, trash.
const world = {
  projects: [
    { id: 100, name: projectName, ownerUsername: owner },
    { id: 101, name: 'Office ceilings', ownerUsername: owner },
  ],
  measurements: [
    { id: 200, title: longTitle, ownerUsername: owner, sourceDataPath: 'operator/runs/monday/Air_1.json', materialName: 'Foam', projectId: 100 },
    { id: 201, title: 'Panel B', ownerUsername: owner, sourceDataPath: 'operator/runs/tuesday/Air_1.json', projectId: 100 },
    { id: 300, title: 'Hall A', ownerUsername: owner, sourceDataPath: 'operator/hall-a.json', projectId: 101 },
    { id: 301, title: 'Hall B with a rather long title that a sidebar row has to shorten', ownerUsername: owner, sourceDataPath: 'operator/hall-b.json' },
    { id: 700, title: 'Kept long', ownerUsername: owner, state: 'TRASHED', deletedAt: '2026-05-15T10:00:00.000Z', purgeAfter: hoursAhead(36), projectName: 'Hall' },
    { id: 701, title: 'Nearly gone', ownerUsername: owner, state: 'TRASHED', deletedAt: null, purgeAfter: hoursAhead(12), sourceDataPath: 'operator/n.json' },
    ...synced.map((record, i) => ({
      id: 400 + i, title: i === 0 ? record.displayName : longEntry, clientRef: record.clientMeasurementId, ownerUsername: owner,
      sourceType: 'JSON_UPLOAD', sourceDataPath: `operator/synced/${i}.json`, projectId: 100,
    })),
  ],
  files: [
    { path: 'operator/runs/monday/Air_1.json', text: resultFile },
    ...synced.map((record, i) => ({ path: `operator/synced/${i}.json`, text: readFileSync(record.jsonPath, 'utf8') })),
    { path: 'operator/runs/tuesday/Air_1.json', text: JSON.stringify(measurementFile) },
    { path: 'operator/hall-a.json', text: dataset },
    { path: 'operator/hall-b.json', text: dataset },
  ],
  jobs: [
    { id: 50, ownerUsername: owner, status: 'SUCCEEDED', measurementId: 200 },
    { id: 51, ownerUsername: owner, status: 'SUCCEEDED', measurementId: 201 },
    { id: 90, ownerUsername: owner, status: 'RUNNING', measurementId: 300, computeServerId: 1, progress: 40, statusInfo: 'EPOCH 1000 / 2500' },
    { id: 91, ownerUsername: owner, status: 'PENDING', measurementId: 301, computeServerId: 1 },
  ],
  results: [
    { runId: 'run-a-000001', jobId: 50, measurementId: 200, dataFile: 'operator/runs/monday/Air_1.json', generatedAt: '2026-05-16T09:40:00Z', freqMin: 100, freqMax: 5000, epochs: 2500, artifact: trapArtifact },
    { runId: 'run-b-000001', jobId: 51, measurementId: 201, dataFile: 'operator/runs/tuesday/Air_1.json', generatedAt: '2026-05-16T09:45:00Z', artifact: flatArtifact },
  ],
};
export const devices = [
  { serialNumber: 'MIC-1', displayName: 'Lab kit', modelName: 'KELMO Mic', versions: [{ version: 'v1', active: true }, { version: 'v2' }] },
  { serialNumber: 'ARRAY-9', modelName: 'Array', ownerUsername: 'ana', versions: [{ version: '2026-01-01' }] },
];

// The header's tab, or the tab bar's in a narrow window.
export const tabButton = (page, name) => page.locator('.workspace-tabs, .mobile-tabbar').locator('button:visible', { hasText: new RegExp(`^${name}$`) }).first();
export const analysis = (page) => page.locator('section[data-tab="analysis"]');
export const measurementTab = (page) => page.locator('section[data-tab="measurement"]');
export async function pick(page, id) {
  const row = analysis(page).locator(`li[data-measurement-id="${id}"] > button`);
  if ((await row.count()) === 0 || !(await row.first().isVisible())) {
    const group = analysis(page).getByRole('button', { name: /^Concert hall renovation/, expanded: false });
    if ((await group.count()) > 0) await group.first().click();
  }
  await row.click();
}
export async function measurementReady(page) {
  await measurementTab(page).getByRole('button', { name: 'Start measurement' }).waitFor({ timeout: patient(slow) });
  await eventually(async () => (await measurementTab(page).getByTestId('readiness-words').innerText()) === 'Ready', 'readiness "Ready"', slow);
  await eventually(async () => (await measurementTab(page).getByLabel('Serial suffix').inputValue()) !== '', 'the profile list in the form', slow);
}
export const realSpeedServe = () => realSpeed.get();


// The page's requests in flight, leaving out the two event streams and a running batch's start, which
// stay open: a screen is measured
// once every answer it asked for has arrived (a late one would move its layout).
// A preview is read by the inspection viewer's worker (the only reader of /bridge/file), and a load the
// viewer gives up ends that worker: its read then never reports an end, as the worker's connection to the
// browser has gone with it. Such a read is no answer the page waits for. A worker's reads come after its
// own worker event and before the next worker's (the viewer ends a worker before it starts the next), so
// the reads of worker k are those seen while k workers had started.
function trackRequests(page) {
  const open = new Set();
  const startedWith = new Map();
  let workers = 0;
  const streaming = (request) =>
    request.resourceType() === 'eventsource' || /\/(bridge|jobs)\/events|\/bridge\/invoke\/start_measurement_command/.test(request.url());
  const previewRead = (request) => new URL(request.url()).pathname === '/bridge/file';
  page.on('worker', (worker) => {
    const mine = (workers += 1);
    // Its own script goes with it too, if it was still loading.
    const script = worker.url();
    worker.once('close', () => {
      for (const request of open) if ((previewRead(request) && startedWith.get(request) <= mine) || request.url() === script) open.delete(request);
    });
  });
  page.on('request', (request) => {
    if (streaming(request)) return;
    open.add(request);
    startedWith.set(request, workers);
  });
  for (const end of ['requestfinished', 'requestfailed']) page.on(end, (request) => open.delete(request));
  // The failure names the requests still open when the wait gave up.
  return () =>
    eventually(() => open.size === 0, "the page's requests to be answered", slow).catch((error) => {
      throw new Error(`${error.message} (still open: ${[...open].map((r) => r.url()).join(', ')})`);
    });
}

export async function openScreen({ screen, theme, zoom, widths }) {
  await script.closeLastContext();
  const serve = screen.serve ? await screen.serve() : instant;
  fake.reset();
  fake.seed(world);
  await screen.before?.(serve);
  const context = await script.freshContext();
  await context.addInitScript(
    ({ theme, zoom, style }) => {
      localStorage.setItem('kelmo_beta_web_theme', theme);
      localStorage.setItem('kelmo_view_zoom', zoom.toFixed(2));
      // The long-named project open in every sidebar, its rows in view.
      localStorage.setItem('kelmo.sidebarExpansion.v1', JSON.stringify({ expandedProjectIds: [100] }));
      document.addEventListener('DOMContentLoaded', () => {
        const still = document.createElement('style');
        still.textContent = style;
        document.head.append(still);
      });
    },
    { theme, zoom, style: stillStyle },
  );
  const page = await context.newPage();
  page.answered = trackRequests(page);
  await page.setViewportSize({ width: widths[0], height: 900 });
  await page.goto(serve.url);
  const user = screen.user === undefined ? owner : screen.user;
  if (user) {
    await signInWith(page, { username: user });
    await page.getByTestId('user-pill').waitFor({ timeout: patient(slow) });
  }
  await screen.open(page);
  return page;
}
