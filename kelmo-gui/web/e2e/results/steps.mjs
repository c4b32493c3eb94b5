// The world the results cases run in and the steps they share: the fake cloud service seeded with two
// measurements and their results, one `kelmo-desktop --serve`, the browser; a fresh signed-in page on the
// analysis tab, a measurement picked from the list, downloads captured with their bytes, the export menus.

import { readFile } from 'node:fs/promises';
import { eventually, scriptWorld, signInWith, patient, workspaceUser } from '../harness.mjs';
import { flatArtifact, measurementFile, trapArtifact } from '../results-fixtures.mjs';

const script = await scriptWorld('results-browser.mjs', 'kelmo-results-');
export const { executable, artifacts, fake, cleanups } = script;
const { serve } = script;

export const owner = 'operator';
export const world = (extra = {}) => ({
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

export async function open(scope, { username = owner, seed = world(), before } = {}) {
  await script.closeLastContext();
  fake.reset();
  fake.seed(seed);
  before?.();
  const ctx = await script.freshContext();
  const page = await ctx.newPage();
  scope.page = page;
  if (process.env.KELMO_CONSOLE) page.on('console', (m) => console.log(`page: ${m.text()}`));
  await page.goto(serve.url);
  await signInWith(page, { username });
  await workspaceUser(page);
  await page.getByRole('navigation').getByRole('button', { name: 'Analysis', exact: true }).click();
  return page;
}

export const panel = (page) => page.locator('section[data-tab="analysis"]');
// Measurements without a project sit in the collapsed "Unsorted" group. Its fold is read once the list has
// arrived (the group's count shows), never before: a reload lists the rows a moment after the group is drawn.
export async function pick(page, id) {
  const row = panel(page).locator(`li[data-measurement-id="${id}"] > button`);
  const unsorted = panel(page).getByRole('button', { name: /^Unsorted\s*[1-9]/ });
  await eventually(async () => (await row.count()) > 0 || (await unsorted.count()) > 0, 'the measurement list', 15000);
  if ((await row.count()) === 0 && (await unsorted.getAttribute('aria-expanded')) === 'false') await unsorted.click();
  await row.click();
}
export const figure = (page, id) => panel(page).getByTestId(id).locator('dd').innerText();

// Runs `action` and gives the download it causes: its name and bytes.
export async function download(page, action) {
  // Figures render at 300 dpi, which takes a while on a loaded machine.
  const [d] = await Promise.all([page.waitForEvent('download', { timeout: patient(30000) }), action()]);
  const path = await d.path();
  return { name: d.suggestedFilename(), bytes: await readFile(path) };
}
export const menu = async (page, testId, item) => {
  const m = panel(page).getByTestId(testId);
  await m.getByRole('button').first().click();
  return m.getByRole('menuitem', { name: item, exact: typeof item === 'string' });
};
export const pngSize = (bytes) => [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
export const box = async (locator) => {
  const b = await locator.boundingBox();
  return [b.width, b.height];
};
export const near = (a, b) => Math.abs(a - b) <= 1;
