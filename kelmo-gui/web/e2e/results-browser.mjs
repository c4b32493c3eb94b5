// Browser tests of the results area in the analysis tab against the fake cloud service: the sidebar's class,
// αw and room figures, the view controls, every text and figure export (downloads captured, bytes checked),
// the service's impedance export, comparison with its exports and dock, the experiment panel by role, and a
// completed job's result arriving without a reload.
//
//   node e2e/results-browser.mjs <kelmo-desktop> <artifacts-dir>

import { readFile } from 'node:fs/promises';
import { startFakeCloud } from './fake-cloud/server.mjs';
import { eventually, expectEqual, expectTrue, freePort, launchBrowser, newContext, privateHome, startServe, runScript, scriptArguments, patient } from './harness.mjs';
import { flatArtifact, measurementFile, trapArtifact, withheldArtifact, withheldText } from './results-fixtures.mjs';

const { executable, artifacts } = scriptArguments('results-browser.mjs');

const fake = await startFakeCloud();
const home = privateHome('kelmo-results-');
const serve = await startServe(executable, home.home, await freePort());
const browser = await launchBrowser();

const owner = 'operator';
const world = (extra = {}) => ({
  measurements: [
    { id: 200, title: 'Panel A.json', ownerUsername: owner, sourceDataPath: 'operator/runs/monday/Air_1.json', materialName: 'Foam' },
    { id: 201, title: 'Panel B', ownerUsername: owner, sourceDataPath: 'operator/runs/tuesday/Air_1.json' },
    ...(extra.measurements ?? []),
  ],
  files: [
    { path: 'operator/runs/monday/Air_1.json', text: JSON.stringify(measurementFile) },
    { path: 'operator/runs/tuesday/Air_1.json', text: JSON.stringify(measurementFile) },
  ],
  jobs: [
    { id: 50, ownerUsername: owner, status: 'SUCCEEDED', measurementId: 200 },
    { id: 51, ownerUsername: owner, status: 'SUCCEEDED', measurementId: 201 },
    ...(extra.jobs ?? []),
  ],
  results: [
    // Both runs reuse the file name Air_1.json: each result names its own measurement.
    { runId: 'run-a-000001', jobId: 50, measurementId: 200, dataFile: 'operator/runs/monday/Air_1.json', generatedAt: '2026-05-16T09:40:00Z', freqMin: 100, freqMax: 5000, epochs: 2500, artifact: trapArtifact },
    { runId: 'run-b-000001', jobId: 51, measurementId: 201, dataFile: 'operator/runs/tuesday/Air_1.json', generatedAt: '2026-05-16T09:45:00Z', artifact: flatArtifact },
    ...(extra.results ?? []),
  ],
});

let lastContext = null;
async function open(scope, { username = owner, seed = world(), before } = {}) {
  await lastContext?.close().catch(() => {});
  fake.reset();
  fake.seed(seed);
  before?.();
  const ctx = await newContext(browser, fake.url);
  lastContext = ctx;
  const page = await ctx.newPage();
  scope.page = page;
  if (process.env.KELMO_CONSOLE) page.on('console', (m) => console.log(`page: ${m.text()}`));
  await page.goto(serve.url);
  await page.getByLabel('Username').fill(username);
  await page.getByLabel('Password', { exact: true }).fill(`${username}-pass`);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByTestId('user-pill').waitFor({ timeout: patient(10000) });
  await page.getByRole('navigation').getByRole('button', { name: 'Analysis', exact: true }).click();
  return page;
}

const panel = (page) => page.locator('section[data-tab="analysis"]');
// Measurements without a project sit in the collapsed "Unsorted" group. Its fold is read once the list has
// arrived (the group's count shows), never before: a reload lists the rows a moment after the group is drawn.
async function pick(page, id) {
  const row = panel(page).locator(`li[data-measurement-id="${id}"] > button`);
  const unsorted = panel(page).getByRole('button', { name: /^Unsorted\s*[1-9]/ });
  await eventually(async () => (await row.count()) > 0 || (await unsorted.count()) > 0, 'the measurement list', 15000);
  if ((await row.count()) === 0 && (await unsorted.getAttribute('aria-expanded')) === 'false') await unsorted.click();
  await row.click();
}
const figure = (page, id) => panel(page).getByTestId(id).locator('dd').innerText();

// Runs `action` and gives the download it causes: its name and bytes.
async function download(page, action) {
  // Figures render at 300 dpi, which takes a while on a loaded machine.
  const [d] = await Promise.all([page.waitForEvent('download', { timeout: patient(30000) }), action()]);
  const path = await d.path();
  return { name: d.suggestedFilename(), bytes: await readFile(path) };
}
const menu = async (page, testId, item) => {
  const m = panel(page).getByTestId(testId);
  await m.getByRole('button').first().click();
  return m.getByRole('menuitem', { name: item, exact: typeof item === 'string' });
};
const pngSize = (bytes) => [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
const box = async (locator) => {
  const b = await locator.boundingBox();
  return [b.width, b.height];
};
const near = (a, b) => Math.abs(a - b) <= 1;

const cases = [
  {
    name: 'the sidebar reads class, αw, peak, range, RT, DRR and the SNR strip',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      await panel(page).getByTestId('result-sidebar').waitFor();
      expectEqual(await panel(page).getByTestId('result-class').locator('strong').innerText(), 'B', 'class');
      expectTrue(/^Class\s+B$/.test(await panel(page).getByTestId('result-class').innerText()), 'the class card reads "Class B"');
      expectEqual(await figure(page, 'result-alpha-w'), '0.80', 'αw');
      expectEqual(await figure(page, 'result-peak'), '1.020', 'peak');
      expectEqual(await figure(page, 'result-range'), '100 - 5000 Hz', 'range');
      expectEqual(await figure(page, 'result-provenance'), 'Calibration: Builtin Fallback (Infineon18_cal.json) · Rig: simulated', 'where the measurement came from');
      await eventually(async () => (await panel(page).getByTestId('result-rt').count()) > 0, 'RT line');
      expectEqual(await panel(page).getByTestId('result-rt').innerText(), 'RT (T30)\n0.60 s', 'RT');
      expectEqual(await figure(page, 'result-drr'), '4.2 dB', 'DRR');
      const strip = panel(page).getByTestId('snr-strip');
      expectTrue((await strip.innerText()).includes('Median 37.5 dB, worst 25.0 dB'), 'SNR summary');
      const titles = await strip.locator('.snr-band').evaluateAll((els) => els.map((e) => `${e.className}|${e.title}`));
      expectEqual(titles, ['snr-band is-mid-high|100 Hz - 50.0 dB', 'snr-band is-mid-low|200 Hz - 25.0 dB'], 'SNR bands');
    },
  },
  {
    name: 'resolution and scale change both charts',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      const dots = () => panel(page).locator('.chart-section .recharts-line-dots circle').count();
      const ticks = () =>
        panel(page).locator('[data-testid="absorption-section"] .recharts-xAxis-tick-labels .recharts-cartesian-axis-tick-value').evaluateAll((els) => els.map((e) => e.textContent));
      await panel(page).locator('.recharts-line').first().waitFor();
      expectEqual(await dots(), 0, 'full resolution draws no dots');
      await panel(page).getByRole('group', { name: 'Resolution mode' }).getByRole('button', { name: 'Octave', exact: true }).click();
      await eventually(async () => (await dots()) > 0, 'dots in octave mode');
      expectEqual(await ticks(), ['125', '250', '500', '1k', '2k', '4k'], 'octave ticks');
      const impedanceDots = await panel(page).locator('[data-testid="impedance-section"] .recharts-line-dots circle').count();
      expectTrue(impedanceDots > 0, 'the impedance chart follows the resolution too');
      await panel(page).getByRole('group', { name: 'X axis scale' }).getByRole('button', { name: 'Linear' }).click();
      const exported = await download(page, async () => (await menu(page, 'absorption-export-menu', /^Current view/)).click());
      expectEqual(exported.name, 'Air_1_absorption_octave.csv', 'current view file');
    },
  },
  {
    name: 'text exports are byte-exact',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      await panel(page).getByTestId('result-sidebar').waitFor();
      const third = await download(page, async () => (await menu(page, 'absorption-export-menu', '1/3 octave')).click());
      expectEqual(third.name, 'Air_1_absorption_third_octave.csv', 'third-octave name');
      const lines = third.bytes.toString('utf8').split('\n');
      expectEqual(lines[0], 'frequency_hz,absorption', 'header');
      expectEqual(lines.at(-1), '5000,1', 'last line clamped, no final line end');
      const sheet = await download(page, async () => (await menu(page, 'absorption-export-menu', /^ODEON material TSV/)).click());
      expectEqual(sheet.name, 'Air_1_odeon_material.tsv', 'sheet name');
      const [header, values] = sheet.bytes.toString('utf8').split('\n').map((l) => l.split('\t'));
      expectEqual([header.length, values.length], [51, 51], 'sheet columns');
      expectEqual(values.slice(0, 3), ['KELMO', 'Foam', 'KELMO result run-a-00 · Calibration: Builtin Fallback (Infineon18_cal.json) · Rig: simulated'], 'sheet names and where the measurement came from');
      expectEqual(values.slice(18, 20), ['2026-05-16', '2026-05-16'], 'sheet dates');
      expectEqual(values.at(-1), '', '10 kHz is empty');
      expectEqual(values.at(-4), '1.02', '5 kHz from the artifact, unclamped');
    },
  },
  {
    name: 'figures: PNG at 300/96 of the section box, PDF one page at 0.75 pt per pixel, a failed encoding',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      const section = panel(page).getByTestId('absorption-section');
      await section.locator('.recharts-line').first().waitFor();
      const item = await menu(page, 'absorption-figure-menu', /^PNG/);
      const [w, h] = await box(section);
      const png = await download(page, () => item.click());
      expectEqual(png.name, 'Air_1_absorption_full_log.png', 'png name');
      const [pw, ph] = pngSize(png.bytes);
      // The title block above the section: padding 2 × 14, an 18 px title and three 13 px lines 6 px apart.
      const block = 28 + 18 + 3 * 19;
      expectTrue(near(pw, (w * 300) / 96) && near(ph, ((h + block) * 300) / 96), `png ${pw}×${ph} for a ${w}×${h} box under its title block`);
      const pdf = await download(page, async () => (await menu(page, 'impedance-figure-menu', /^PDF/)).click());
      expectEqual(pdf.name, 'Air_1_impedance_full_log.pdf', 'pdf name');
      const text = pdf.bytes.toString('latin1');
      expectEqual(text.match(/\/Type \/Page\b/g)?.length, 1, 'one page');
      const [iw, ih] = await box(panel(page).getByTestId('impedance-section'));
      const media = /\/MediaBox \[0 0 ([\d.]+) ([\d.]+)\]/.exec(text);
      expectTrue(media && near(Number(media[1]) / 0.75, Math.round((iw * 300) / 96)) && near(Number(media[2]) / 0.75, Math.round(((ih + block) * 300) / 96)), `MediaBox ${media?.[0]}`);
      await page.evaluate(() => {
        HTMLCanvasElement.prototype.toBlob = function (callback) {
          callback(null);
        };
      });
      await (await menu(page, 'absorption-figure-menu', /^PNG/)).click();
      await panel(page).getByText('Failed to create export image.').waitFor();
      // The failed action leaves its menu open.
      const again = panel(page).getByTestId('absorption-figure-menu').getByRole('menuitem', { name: /^PNG/ });
      expectTrue(await again.isEnabled(), 'the buttons are enabled again');
    },
  },
  {
    name: 'impedance export: txt for treble, csv else, coming soon, unavailable, errors',
    async run(scope) {
      const page = await open(scope, {
        before: () =>
          fake.resultExports({
            profiles: [
              { id: 'treble', label: 'Treble', available: true },
              { id: 'odeon', label: 'ODEON', available: true },
              { id: 'ease', label: 'EASE', available: false },
            ],
            bodies: { treble: { text: 'f re im\n100 2 -1', contentType: 'text/plain' }, odeon: { text: 'f,re,im', contentType: 'text/csv' } },
          }),
      });
      await pick(page, 200);
      const treble = await download(page, async () => (await menu(page, 'impedance-export-menu', 'Treble')).click());
      expectEqual([treble.name, treble.bytes.toString()], ['Air_1_impedance_treble.txt', 'f re im\n100 2 -1'], 'treble');
      const odeon = await download(page, async () => (await menu(page, 'impedance-export-menu', 'ODEON')).click());
      expectEqual(odeon.name, 'Air_1_impedance_odeon.csv', 'odeon');
      const ease = await menu(page, 'impedance-export-menu', /^EASE/);
      expectTrue((await ease.innerText()).includes('Coming soon') && (await ease.isDisabled()), 'EASE is coming soon');
      fake.resultExports({ profiles: [{ id: 'odeon', label: 'ODEON', available: true }, { id: 'gone', label: 'Gone', available: true }] });
      await page.reload();
      await page.getByRole('navigation').getByRole('button', { name: 'Analysis', exact: true }).click();
      await pick(page, 200);
      const gone = await menu(page, 'impedance-export-menu', 'Gone');
      await gone.waitFor();
      // The profile goes away on the service after the page listed it.
      fake.resultExports({ profiles: [{ id: 'odeon', label: 'ODEON', available: true }] });
      await gone.click();
      await panel(page).getByText("Export profile 'gone' is not available").waitFor();
    },
  },
  {
    name: 'no profiles: export unavailable; profile list loading',
    async run(scope) {
      const page = await open(scope, { before: () => fake.hold({ method: 'GET', path: '/api/v1/results/export-profiles' }) });
      await pick(page, 200);
      await panel(page).getByRole('button', { name: 'Loading formats...' }).waitFor();
      fake.release({ method: 'GET', path: '/api/v1/results/export-profiles' });
      const unavailable = panel(page).getByRole('button', { name: 'Export unavailable' });
      await unavailable.waitFor();
      expectTrue(await unavailable.isDisabled(), 'disabled');
    },
  },
  {
    name: 'axis titles show whole and ticks fall on round values at 1220 and 800 px',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      for (const width of [1220, 800]) {
        await page.setViewportSize({ width, height: 820 });
        for (const [section, title] of [['impedance-section', 'Normalized impedance'], ['absorption-section', 'Absorption coefficient']]) {
          const chart = panel(page).getByTestId(section);
          await chart.locator('.recharts-line').first().waitFor();
          const fits = await chart.evaluate((el, wanted) => {
            const svg = el.querySelector('svg.recharts-surface');
            const label = [...el.querySelectorAll('text')].find((t) => t.textContent === wanted);
            if (!svg || !label) return `no title "${wanted}"`;
            const a = svg.getBoundingClientRect();
            const b = label.getBoundingClientRect();
            return b.top >= a.top - 0.5 && b.bottom <= a.bottom + 0.5 && b.left >= a.left - 0.5 && b.right <= a.right + 0.5
              ? true
              : `title ${b.left},${b.top}-${b.right},${b.bottom} outside ${a.left},${a.top}-${a.right},${a.bottom}`;
          }, title);
          expectEqual(fits, true, `${title} whole at ${width} px`);
        }
        // The frequency axis is named once per chart: the impedance axis by its title, the absorption chart by the
        // caption under it.
        const named = (section) => panel(page).getByTestId(section).evaluate((el) => [...el.querySelectorAll('text, p')].filter((t) => t.textContent === 'Frequency (Hz)').length);
        expectEqual([await named('impedance-section'), await named('absorption-section')], [1, 1], `the frequency axis named once per chart at ${width} px`);
        const ticks = (await panel(page).getByTestId('impedance-section').locator('.recharts-yAxis-tick-labels .recharts-cartesian-axis-tick-value').allTextContents()).map(Number);
        const step = ticks[1] - ticks[0];
        const mantissa = step / 10 ** Math.floor(Math.log10(step) + 1e-9);
        expectTrue(ticks.length >= 3 && [1, 2, 5].some((m) => Math.abs(mantissa - m) < 1e-6), `round impedance step at ${width} px: ${ticks}`);
        expectTrue(ticks.every((t) => Math.abs(t / step - Math.round(t / step)) < 1e-6), `impedance ticks on multiples of the step at ${width} px: ${ticks}`);
      }
    },
  },
  {
    name: 'at page zoom 1.40 the figure keeps its pixels, the dock follows the pointer and so does the sidebar handle',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      const section = panel(page).getByTestId('impedance-section');
      await section.locator('.recharts-line').first().waitFor();
      const [w1, h1] = await box(section);
      const plain = pngSize((await download(page, async () => (await menu(page, 'impedance-figure-menu', /^PNG/)).click())).bytes);
      await page.evaluate(() => localStorage.setItem('kelmo_view_zoom', '1.40'));
      await page.reload();
      await page.getByTestId('user-pill').waitFor({ timeout: patient(10000) });
      // The tab bar's button: the organizer may offer "Analysis" buttons of its own.
      await page.getByRole('navigation').getByRole('button', { name: 'Analysis', exact: true }).click();
      await pick(page, 200);
      await section.locator('.recharts-line').first().waitFor();
      const [w2] = await box(section);
      expectTrue(w2 > w1 * 1.2 || w2 < w1, `the section is drawn zoomed (${w1} → ${w2})`);
      const zoomed = pngSize((await download(page, async () => (await menu(page, 'impedance-figure-menu', /^PNG/)).click())).bytes);
      const [, h2] = await box(section);
      // The section's own layout may reflow to the zoomed window's narrower width; its pixels per CSS pixel do not change.
      expectTrue(near(zoomed[0], (w2 / 1.4) * (300 / 96)) && near(zoomed[1] - plain[1] + (h1 * 300) / 96, (h2 / 1.4) * (300 / 96)), `zoomed png ${zoomed} for a ${w2}×${h2} box (plain ${plain})`);

      await panel(page).getByRole('button', { name: 'Add run to compare' }).click();
      await pick(page, 201);
      await panel(page).getByRole('button', { name: 'Add run to compare' }).click();
      const dock = page.getByTestId('compare-dock');
      await dock.waitFor();
      const before = await dock.boundingBox();
      await page.mouse.move(before.x + 8, before.y + before.height / 2);
      await page.mouse.down();
      await page.mouse.move(before.x + 8 - 300, before.y + before.height / 2 - 200, { steps: 6 });
      await page.mouse.up();
      const after = await dock.boundingBox();
      expectTrue(near(after.x, before.x - 300) && near(after.y, before.y - 200), `dock moved by ${after.x - before.x},${after.y - before.y}`);

      const handle = panel(page).getByRole('separator', { name: 'Resize sidebar' });
      const grip = await handle.boundingBox();
      await page.mouse.move(grip.x + grip.width / 2, grip.y + 40);
      await page.mouse.down();
      await page.mouse.move(420, grip.y + 40, { steps: 6 });
      await page.mouse.up();
      // The rail is as wide as the pointer's x in window pixels: 300 CSS pixels drawn at 1.4.
      const rail = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--sidebar-rail-width').trim());
      expectEqual(rail, '300px', 'the rail width for the pointer at 420');
      const landed = await handle.boundingBox();
      expectTrue(landed.x < 500, `the handle lands at ${landed.x}, by the pointer at 420`);
    },
  },
  {
    name: 'comparison: two runs, cards, CSVs and the dock',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      await panel(page).getByRole('button', { name: 'Add run to compare' }).click();
      await pick(page, 201);
      await panel(page).getByRole('button', { name: 'Add run to compare' }).click();
      await panel(page).getByRole('heading', { name: 'Compare results' }).waitFor();
      expectEqual(await panel(page).getByTestId('comparison-card').count(), 2, 'two cards');
      expectEqual(await page.getByTestId('compare-dock').innerText().then((t) => t.includes('2 selected for compare')), true, 'dock');
      const csv = await download(page, () => panel(page).getByRole('button', { name: 'Export absorption CSV' }).click());
      expectEqual(csv.name, 'comparison_absorption_full.csv', 'comparison name');
      const lines = csv.bytes.toString().split('\n');
      expectEqual(lines[0], 'frequency_hz,Panel A,Panel B', 'series named by measurement title without .json');
      expectEqual(lines[1], '100,0.15,0.75', 'first line');
      const imp = await download(page, () => panel(page).getByRole('button', { name: 'Export impedance CSV' }).click());
      expectEqual(imp.bytes.toString().split('\n')[0], 'frequency_hz,Panel A real,Panel A imag,Panel B real,Panel B imag', 'impedance header');
      const dock = page.getByTestId('compare-dock');
      const before = await dock.boundingBox();
      await page.mouse.move(before.x + 8, before.y + before.height / 2);
      await page.mouse.down();
      await page.mouse.move(before.x - 200, before.y - 100, { steps: 5 });
      await page.mouse.up();
      const after = await dock.boundingBox();
      expectTrue(near(after.x, before.x - 208) && near(after.y, before.y - 100 - before.height / 2), `dock moved to ${after.x},${after.y}`);
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('kelmo.compareSelectionDockPosition')));
      expectTrue(near(stored.x, after.x) && near(stored.y, after.y), 'position stored');
      await dock.getByRole('button', { name: 'Clear selection' }).click();
      await panel(page).getByRole('heading', { name: 'Selected result' }).waitFor();
    },
  },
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

await runScript('results', cases, artifacts, [
  () => lastContext?.close(),
  () => browser.close(),
  () => serve.stop(),
  () => fake.close(),
  () => home.remove(),
]);
