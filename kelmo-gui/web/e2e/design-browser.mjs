// The design check: every screen and main state at 1400 and 800 px in the light and the dark theme (and a
// few at page zoom 1.4 in a 1220 px window), each taken as a full-page screenshot into
// <artifacts>/design/ and measured by `design-audit.mjs`: overlapping, covered or clipped text, text
// running into text or a control, contrast below 4.5:1, controls without a visible keyboard focus ring or
// out of Tab's reach, legends over a chart's plot area, a hovered frequency without its read-out, sheets
// that are see-through or let focus out, a page or card wider than it shows and text shortened to a stub or
// with room to spare. Every screen is also measured (the layout only, no focus walk) at 800, 1220 and 1400 px
// at page zoom 1, 1.1 and 1.4. The data is as long as real data gets: a result file of the simulated rig
// naming its built-in calibration, project and measurement names of 60 characters, synced pool entries.
// Every finding is listed (screen, width, theme, element, figure) and any one fails the run; the list also
// goes to <artifacts>/design/findings.txt.
//
//   node e2e/design-browser.mjs <kelmo-desktop> <artifacts-dir>
//
// KELMO_CASE=<part of a screen name> takes only those screens; KELMO_DESIGN_OUT names another folder
// under the artifacts (for a set of screenshots kept beside the current one).

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeCloud } from './fake-cloud/server.mjs';
import { auditPage, hoverReadout, settle, stillStyle } from './design-audit.mjs';
import { bridgeAnswer, eventually, freePort, launchBrowser, newContext, poolBatch, privateHome, realSpeedServer, startServe, scriptArguments, patient } from './harness.mjs';
import { flatArtifact, measurementFile, trapArtifact } from './results-fixtures.mjs';

const { executable, artifacts } = scriptArguments('design-browser.mjs');
const out = join(artifacts, process.env.KELMO_DESIGN_OUT ?? 'design');
mkdirSync(out, { recursive: true });

const fake = await startFakeCloud();
const home = privateHome('kelmo-design-');
const instant = await startServe(executable, home.home, await freePort());
// The running batch needs a rig that takes time; started only when that screen is taken.
const realSpeed = realSpeedServer(executable, 'kelmo-design-real-');
const browser = await launchBrowser();
const owner = 'operator';
const slow = 45000;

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
const devices = [
  { serialNumber: 'MIC-1', displayName: 'Lab kit', modelName: 'KELMO Mic', versions: [{ version: 'v1', active: true }, { version: 'v2' }] },
  { serialNumber: 'ARRAY-9', modelName: 'Array', ownerUsername: 'ana', versions: [{ version: '2026-01-01' }] },
];

// The header's tab, or the tab bar's in a narrow window.
const tabButton = (page, name) => page.locator('.workspace-tabs, .mobile-tabbar').locator('button:visible', { hasText: new RegExp(`^${name}$`) }).first();
const analysis = (page) => page.locator('section[data-tab="analysis"]');
const measurementTab = (page) => page.locator('section[data-tab="measurement"]');
async function pick(page, id) {
  const row = analysis(page).locator(`li[data-measurement-id="${id}"] > button`);
  if ((await row.count()) === 0 || !(await row.first().isVisible())) {
    const group = analysis(page).getByRole('button', { name: /^Concert hall renovation/, expanded: false });
    if ((await group.count()) > 0) await group.first().click();
  }
  await row.click();
}
async function measurementReady(page) {
  await measurementTab(page).getByRole('button', { name: 'Start measurement' }).waitFor({ timeout: patient(slow) });
  await eventually(async () => (await measurementTab(page).getByTestId('readiness-words').innerText()) === 'Ready', 'readiness "Ready"', slow);
  await eventually(async () => (await measurementTab(page).getByLabel('Serial suffix').inputValue()) !== '', 'the profile list in the form', slow);
}
const realSpeedServe = () => realSpeed.get();

// The screens: how each is reached from a fresh page (`open`), what shows it is complete after a resize
// (`ready`), and what ends it (`close`).
const screens = [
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

// Every screen in both themes at both widths; a few at page zoom 1.4 in the real window's width. Then, for
// the fit of every screen, its layout alone at each width and page zoom not measured in full already.
const zoomed = new Set(['sign-in', 'measurement-idle', 'results-single', 'settings']);
const runs = [];
for (const screen of screens) {
  for (const theme of ['light', 'dark']) runs.push({ screen, theme, zoom: 1, widths: screen.widths ?? [1400, 800] });
  if (zoomed.has(screen.name)) runs.push({ screen, theme: 'light', zoom: 1.4, widths: [1220] });
}
for (const screen of screens) {
  for (const zoom of [1, 1.1, 1.4]) {
    const measured = runs.filter((r) => r.screen === screen && r.zoom === zoom).flatMap((r) => r.widths);
    const widths = (screen.widths ?? [1400, 1220, 800]).filter((w) => !measured.includes(w));
    if (widths.length > 0) runs.push({ screen, theme: 'light', zoom, widths, layoutOnly: true });
  }
}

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

let lastContext = null;
async function openScreen({ screen, theme, zoom, widths }) {
  await lastContext?.close().catch(() => {});
  const serve = screen.serve ? await screen.serve() : instant;
  fake.reset();
  fake.seed(world);
  await screen.before?.(serve);
  const context = await newContext(browser, fake.url);
  lastContext = context;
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
    await page.getByLabel('Username').fill(user);
    await page.getByLabel('Password', { exact: true }).fill(`${user}-pass`);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByTestId('user-pill').waitFor({ timeout: patient(slow) });
  }
  await screen.open(page);
  return page;
}

const lines = [];
let failedRuns = 0;
const only = process.env.KELMO_CASE;
try {
  for (const run of runs) {
    if (only && !run.screen.name.includes(only)) continue;
    const label = `${run.screen.name} ${run.theme}${run.zoom === 1 ? '' : ` zoom ${run.zoom}`}${run.layoutOnly ? ' (layout)' : ''}`;
    const started = Date.now();
    let page = null;
    try {
      page = await openScreen(run);
      for (const width of run.widths) {
        const name = `${run.screen.name}-${width}-${run.theme}${run.zoom === 1 ? '' : `-zoom${Math.round(run.zoom * 100)}`}${run.layoutOnly ? '-layout' : ''}`;
        await page.setViewportSize({ width, height: 900 });
        await run.screen.ready?.(page);
        await page.answered();
        await settle(page);
        await page.answered();
        await page.screenshot({ path: join(out, `${name}.png`), fullPage: true });
        const { findings, textBoxes, focusables } = await auditPage(page, { focus: !run.layoutOnly });
        if (run.screen.extra && !run.layoutOnly) findings.push(...(await run.screen.extra(page, name)));
        const where = `${run.screen.name} ${width} ${run.theme}${run.zoom === 1 ? '' : ` zoom ${run.zoom}`}`;
        for (const f of findings) lines.push(`${where}: ${f.kind}: ${f.element}${f.text ? ` "${f.text}"` : ''}: ${f.figure}`);
        const focused = run.layoutOnly ? 'layout only' : `${focusables} controls focused`;
        console.log(`${findings.length === 0 ? 'ok  ' : 'FAIL'} ${where}: ${findings.length} finding(s), ${textBoxes} text boxes, ${focused} (${name}.png)`);
      }
      await run.screen.close?.(page);
      console.log(`     ${label} taken in ${Date.now() - started} ms`);
    } catch (error) {
      failedRuns += 1;
      lines.push(`${label}: the screen could not be taken: ${String(error?.message ?? error).split('\n')[0]}`);
      // A running batch is stopped even so, for the screens after it.
      if (page) await run.screen.close?.(page).catch(() => {});
      console.log(`FAIL ${label}: ${error?.stack ?? error}`);
      if (page) await page.screenshot({ path: join(out, `failed-${run.screen.name}-${run.theme}.png`) }).catch(() => {});
    }
  }
} finally {
  await lastContext?.close().catch(() => {});
  await browser.close().catch(() => {});
  await instant.stop();
  await realSpeed.stop();
  await fake.close();
  home.remove();
}

writeFileSync(join(out, 'findings.txt'), lines.length === 0 ? 'no findings\n' : `${lines.join('\n')}\n`);
for (const line of lines) console.log(`  ${line}`);
const failed = lines.length > 0 || failedRuns > 0;
console.log(failed ? `design browser check FAILED (${lines.length} finding(s); list in ${join(out, 'findings.txt')})` : 'design browser check passed');
process.exit(failed ? 1 : 0);
