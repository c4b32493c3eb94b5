// The world the pool cases run in and the steps they share: the fake cloud service, one `kelmo-desktop
// --serve` on the simulated rig, the browser; batches registered in the operator's pool through the bridge,
// the pool emptied between cases, a fresh signed-in page that records its long tasks, the pool panel, the
// organizer and the assignment notice, and the loading figures the first case measures.

import { join } from 'node:path';
import { bridgeAnswer, eventually, patient, poolBatch, scriptWorld, signInWith, watchLongTasks } from '../harness.mjs';

const world = await scriptWorld('pool-browser.mjs', 'kelmo-pool-');
export const { executable, artifacts, fake, closeLastContext, cleanups } = world;
const { home, serve } = world;
export const owner = 'operator';
export const syncPath = '/api/v1/desktop/measurements/sync';

const bridge = (command, args) => bridgeAnswer(serve, command, args);

// One batch on the simulated rig, registered in the operator's pool; each batch in an archive folder of its own.
let batchCount = 0;
export function batch(options) {
  batchCount += 1;
  return poolBatch(serve, { owner, outputRoot: join(home.home, 'runs'), archiveDir: `Pool${batchCount}`, ...options });
}
export const pool = () => bridge('list_local_measurements', { request: { ownerUsername: owner } });
export const statusOf = async (path) => (await pool()).find((r) => r.jsonPath === path)?.uploadStatus;
export const assign = (paths, projectId, projectPath) =>
  bridge('assign_local_measurements', { request: { ownerUsername: owner, paths, targetProjectId: String(projectId), targetProjectPathSnapshot: projectPath } });
// The pool starts empty in every case: entries of earlier cases are removed.
export async function emptyPool() {
  const paths = (await pool()).map((r) => r.jsonPath);
  if (paths.length > 0) await bridge('delete_local_measurements', { request: { ownerUsername: owner, paths } });
}

export async function open(scope, { seed = {}, server = serve } = {}) {
  await closeLastContext();
  fake.reset();
  const seeded = fake.seed(seed);
  const context = await world.freshContext();
  await watchLongTasks(context);
  const page = await context.newPage();
  scope.page = page;
  await page.goto(server.url, { timeout: patient(30000) });
  await signInWith(page, { username: owner });
  await page.getByTestId('user-pill').waitFor({ timeout: patient(30000) });
  return { page, ids: seeded.projectIds };
}

export const panel = (page) => page.getByRole('region', { name: 'Measurement pool' });
export const item = (page, name) => panel(page).getByRole('button', { name: `Measurement result ${name}`, exact: true });
export const status = (page) => page.getByTestId('inspection-status');
export const log = (page) => page.locator('section[data-tab="measurement"]').getByTestId('activity-log');
export const organizer = (page) => page.locator('section[data-tab="measurement"]').getByRole('complementary', { name: 'Measurements' });
const notice = (page) => page.getByTestId('assignment-notice');
export async function noticeReads(page, text, ms = 30000) {
  await eventually(async () => (await notice(page).count()) > 0 && (await notice(page).innerText()) === text, `notice "${text}"`, ms);
}
export const figures = [];
// The machine running CI may be loaded: waits are generous, none of them is a timing assertion.
export const slow = 30000;
