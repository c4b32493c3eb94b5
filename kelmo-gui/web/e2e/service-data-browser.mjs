// The projects, measurement sync and trash flows once more against the local service `kelmo-service`
// instead of the fake, and the whole road on one machine: the service and `--serve` on the simulated rig,
// sign-in with the written password, a batch at instant speed, its inspection, a new project, the result
// dragged in and uploaded, both programs restarted, the result still there. What the service stored is read
// back through its API; no fault controls here.
//
//   node e2e/service-data-browser.mjs <kelmo-desktop> <kelmo-service> <artifacts-dir>

import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { startLocalService } from './local-service.mjs';
import { bridgeCall, dragOnto, eventually, expectEqual, expectTrue, forgetStoredSession, freePort, launchBrowser, newContext, privateHome, runScript, signInWith, startServe, patient } from './harness.mjs';

const [executable, serviceExecutable, artifacts] = process.argv.slice(2);
if (!executable || !serviceExecutable || !artifacts) {
  console.error('usage: node e2e/service-data-browser.mjs <kelmo-desktop> <kelmo-service> <artifacts-dir>');
  process.exit(2);
}

const service = await startLocalService(serviceExecutable);
const home = privateHome('kelmo-service-data-browser-');
const port = await freePort();
const serveEnv = { KELMO_SERVICE_URL: service.url };
let serve = await startServe(executable, home.home, port, serveEnv);
const browser = await launchBrowser();
const slow = 30000;

const bridge = async (command, args) => {
  const reply = await bridgeCall(serve, command, args);
  if (reply.status !== 200) throw new Error(`${command}: ${JSON.stringify(reply.body)}`);
  return reply.body;
};
const pool = (owner) => bridge('list_local_measurements', { request: { ownerUsername: owner } });
const tokenOf = (username, password = `${username}-pass`) => service.signIn(username, password);
const api = async (method, path, body, username = 'operator', password) =>
  service.call(method, path, body, await tokenOf(username, password));

let context = null;
// A fresh page signed in as `username` (the page reads the service address the desktop was given): the
// session of an earlier case is gone from the desktop's protected store first.
async function open(scope, { username = 'operator', password } = {}) {
  await context?.close().catch(() => {});
  await forgetStoredSession(serve);
  context = await newContext(browser, '');
  const page = await context.newPage();
  scope.page = page;
  await page.goto(serve.url, { timeout: patient(slow) });
  await signInWith(page, { username, password });
  await page.getByTestId('user-pill').waitFor({ timeout: patient(slow) });
  return page;
}

async function restartBoth(page) {
  await page.goto('about:blank');
  await serve.stop();
  await service.restart();
  serve = await startServe(executable, home.home, port, serveEnv);
}

const tabButton = (page, name) => page.locator('.workspace-tabs').getByRole('button', { name, exact: true });
const measurementTab = (page) => page.locator('section[data-tab="measurement"]');
const organizer = (page) => measurementTab(page).getByRole('complementary', { name: 'Measurements' });
const poolPanel = (page) => page.getByRole('region', { name: 'Measurement pool' });
const poolItem = (page, name) => poolPanel(page).getByRole('button', { name: `Measurement result ${name}`, exact: true });
const sidebar = (page) => page.getByRole('complementary', { name: 'Projects' });
const notice = (page) => page.getByTestId('workspace-notice');
async function noticeReads(page, text) {
  await eventually(async () => (await notice(page).count()) > 0 && (await notice(page).innerText()) === text, `notice "${text}"`, slow);
}


async function createProjectInSidebar(page, name) {
  await tabButton(page, 'Projects').click();
  await sidebar(page).getByRole('button', { name: 'New project' }).click();
  await sidebar(page).getByPlaceholder('Project name').fill(name);
  await sidebar(page).getByRole('button', { name: 'Create' }).click();
  await noticeReads(page, `Project '${name}' created.`);
}

const digestOf = (bytes) => `sha256:${createHash('sha256').update(bytes).digest('hex')}`;

const cases = [
  {
    name: 'the whole road: a batch on the simulated rig, inspected, dragged into a new project, uploaded, and still there after both restart',
    async run(scope) {
      const page = await open(scope, { username: 'admin', password: service.adminPassword });
      const start = measurementTab(page).locator('.batch-actions button').first();
      await eventually(async () => (await measurementTab(page).getByTestId('readiness-words').innerText()) === 'Ready', 'readiness "Ready"', slow);
      await start.click();
      await eventually(async () => (await start.innerText()) === 'Start measurement', 'the batch to end', slow);
      const [record] = await eventually(async () => {
        const list = await pool('admin');
        return list.length > 0 && list;
      }, 'the batch results in the pool', slow);
      const name = record.displayName;
      await poolItem(page, name).click();
      await eventually(async () => /run\(s\)$/.test(await page.getByTestId('inspection-status').innerText()), 'the inspection of the result', slow);

      await createProjectInSidebar(page, 'Road test');
      const projects = (await api('GET', 'projects', undefined, 'admin', service.adminPassword)).json;
      const project = projects.find((p) => p.name === 'Road test');
      expectTrue(project, 'the project is stored on the service');
      await tabButton(page, 'Measurement').click();
      await dragOnto(page, poolItem(page, name), organizer(page).locator(`li.tree-project[data-project-id="${project.id}"]`));
      await eventually(async () => (await pool('admin')).find((r) => r.jsonPath === record.jsonPath)?.uploadStatus === 'uploaded', 'the result uploaded', slow);

      const stored = (await api('GET', 'measurements', undefined, 'admin', service.adminPassword)).json;
      const synced = stored.find((m) => m.clientRef === record.clientMeasurementId);
      expectTrue(synced, 'the service lists the synced record');
      const bytes = readFileSync(record.jsonPath);
      expectEqual([synced.projectId, synced.projectName, synced.receivedSha256], [project.id, 'Road test', digestOf(bytes)], 'the record');
      const content = await fetch(`${service.url}/api/v1/files/content?path=${encodeURIComponent(synced.sourceDataPath)}`, {
        headers: { Authorization: `Bearer ${await tokenOf('admin', service.adminPassword)}` },
      });
      expectEqual(digestOf(Buffer.from(await content.arrayBuffer())), digestOf(bytes), 'the stored file is the result file');

      await restartBoth(page);
      await page.goto(serve.url, { timeout: patient(slow) });
      await signInWith(page, { username: 'admin', password: service.adminPassword });
      await page.getByTestId('user-pill').waitFor({ timeout: patient(slow) });
      await tabButton(page, 'Projects').click();
      const group = sidebar(page).locator(`li.tree-project[data-project-id="${project.id}"]`);
      await group.waitFor({ timeout: patient(slow) });
      await sidebar(page).getByRole('button', { name: /^Road test/, expanded: false }).first().click();
      await group.locator(`li[data-measurement-id="${synced.id}"]`).waitFor({ timeout: patient(slow) });
      // Selecting it loads its data set from the service's stored file.
      await group.locator(`li[data-measurement-id="${synced.id}"] > button`).click();
      await eventually(async () => (await page.getByText('Source linked').count()) > 0, 'the source linked', slow);
      expectEqual((await pool('admin')).find((r) => r.jsonPath === record.jsonPath)?.uploadStatus, 'uploaded', 'the pool entry stays uploaded');
    },
  },
  {
    name: 'projects: created, renamed, archived, unarchived, shared and deleted on the service',
    async run(scope) {
      const page = await open(scope);
      await createProjectInSidebar(page, 'Lab');
      const lab = (await api('GET', 'projects')).json.find((p) => p.name === 'Lab');
      await sidebar(page).getByRole('button', { name: 'Lab actions' }).click();
      await page.getByRole('menuitem', { name: 'Rename project' }).click();
      await sidebar(page).getByLabel('Project name').fill('Lab 2');
      await sidebar(page).getByRole('button', { name: 'Save rename' }).click();
      await noticeReads(page, "Renamed project to 'Lab 2'.");
      await sidebar(page).getByRole('button', { name: 'Lab 2 actions' }).click();
      await page.getByRole('menuitem', { name: 'Archive project' }).click();
      await noticeReads(page, "Archived 'Lab 2'.");
      expectTrue((await api('GET', 'projects?state=ARCHIVED')).json.some((p) => p.id === lab.id && p.archivedAt), 'archived on the service');
      await sidebar(page).getByRole('button', { name: /^Archived projects \(1\)/ }).click();
      await sidebar(page).getByRole('button', { name: 'Lab 2 actions' }).click();
      await page.getByRole('menuitem', { name: 'Unarchive project' }).click();
      await noticeReads(page, "Unarchived 'Lab 2'.");

      const sharing = page.locator('section[data-tab="projects"]').getByRole('region', { name: 'Sharing' });
      await sharing.getByPlaceholder('username').fill('viewer');
      await sharing.getByRole('button', { name: 'Add / update' }).click();
      await eventually(async () => (await api('GET', `projects/${lab.id}/members`)).json?.[0]?.username === 'viewer', 'the member stored');
      expectEqual((await api('PUT', `projects/${lab.id}`, { name: 'Taken' }, 'viewer')).status, 403, 'a viewer may not rename');

      await sidebar(page).getByRole('button', { name: 'Lab 2 actions' }).click();
      await page.getByRole('menuitem', { name: 'Delete project' }).click();
      await noticeReads(page, "Deleted 'Lab 2'.");
      expectTrue(!(await api('GET', 'projects')).json.some((p) => p.id === lab.id), 'deleted on the service');
    },
  },
  {
    name: 'trash: a record moved to the trash is restored from the trash tab and then deleted for good',
    async run(scope) {
      const created = await api('POST', 'measurements', { title: 'Old panel' });
      const id = created.json.id;
      const page = await open(scope);
      await tabButton(page, 'Projects').click();
      await sidebar(page).getByRole('button', { name: /^Unsorted/ }).click();
      await sidebar(page).locator(`li[data-measurement-id="${id}"] > button`).click();
      await page.getByRole('button', { name: 'Move to Trash' }).click();
      await eventually(async () => (await api('GET', 'measurements?state=TRASHED')).json.some((m) => m.id === id && m.purgeAfter), 'trashed on the service', slow);
      await tabButton(page, 'Trash').click();
      const item = (title) => page.getByTestId('trash-item').filter({ hasText: title });
      await item('Old panel').getByRole('button', { name: 'Restore' }).click();
      await noticeReads(page, "Restored measurement 'Old panel'.");
      await eventually(async () => (await api('GET', 'measurements')).json.some((m) => m.id === id), 'restored on the service', slow);

      expectEqual((await api('DELETE', `measurements/${id}`)).status, 200, 'trashed again through the service');
      await tabButton(page, 'Projects').click();
      await tabButton(page, 'Trash').click();
      await item('Old panel').waitFor({ timeout: patient(slow) });
      page.once('dialog', (d) => void d.accept());
      await item('Old panel').getByRole('button', { name: 'Delete forever' }).click();
      await noticeReads(page, "Permanently deleted 'Old panel'.");
      expectEqual((await api('GET', 'measurements?state=TRASHED')).json.length, 0, 'gone from the service');
    },
  },
];

await runScript('service data', cases, artifacts, [
  async () => context?.close(),
  () => browser.close(),
  () => serve.stop(),
  () => service.close(),
  home.remove,
]);
