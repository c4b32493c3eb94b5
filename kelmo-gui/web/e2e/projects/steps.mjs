// The world the projects cases run in and the steps they share: the fake cloud service, one
// `kelmo-desktop --serve`, the browser, two projects with a measurement each and one unsorted; a fresh
// signed-in page on the projects tab, its sidebar's rows and groups, drops of typed data and files, and a
// file chooser opened from the keyboard.

import { eventually, forgetStoredSession, scriptWorld, signInWith, workspaceUser } from '../harness.mjs';

const world = await scriptWorld('projects-browser.mjs', 'kelmo-projects-');
export const { executable, artifacts, fake, serve, cleanups } = world;

export const dataset = (id) =>
  JSON.stringify({
    clientMeasurementId: id,
    frequencies: [125, 250, 500],
    coordinates: [[0, 0, 0], [0.1, 0, 0]],
    pressures: { real: [[1, 1, 1], [1, 1, 1]], imag: [[0, 0, 0], [0, 0, 0]] },
    surfaceVertices: [[0, 0, 0]],
    metadata: { measurement: { profile: '4x4_18mic', measuredAt: '2026-05-16T09:30:00.000Z' } },
  });

// A fresh fake world and a signed-in page on the projects tab; `before` runs on the fresh world.
export async function open(scope, { username = 'operator', seed = {}, timezoneId, before } = {}) {
  await world.closeLastContext();
  // The fresh world refuses the previous case's session: no first call of the page goes out under it.
  await forgetStoredSession(serve);
  fake.reset();
  const seeded = fake.seed(seed);
  before?.();
  // Another time zone runs on the real clock.
  const ctx = await world.freshContext(timezoneId ? { timezoneId, fixedClock: false } : undefined);
  const page = await ctx.newPage();
  scope.page = page;
  scope.context = ctx;
  await page.goto(serve.url);
  await signInWith(page, { username });
  await workspaceUser(page);
  await page.getByRole('button', { name: 'Projects', exact: true }).click();
  await page.getByRole('complementary', { name: 'Projects' }).waitFor();
  return { page, ids: seeded.projectIds };
}

export const sidebar = (page) => page.getByRole('complementary', { name: 'Projects' });
const notice = (page) => page.getByTestId('workspace-notice');
// The projects screen's own sidebar (the measurement tab's organizer stays mounted beside it, hidden).
export const group = (page, id) => sidebar(page).locator(`li.tree-project[data-project-id="${id}"]`);
export const row = (page, id) => sidebar(page).locator(`li[data-measurement-id="${id}"] > button`);
export const expand = (page, name) => sidebar(page).getByRole('button', { name: new RegExp(`^${name}`), expanded: false }).first().click();
export const requests = (method, path) => fake.requests({ method, path });
export async function noticeReads(page, text) {
  await eventually(async () => (await notice(page).count()) > 0 && (await notice(page).innerText()) === text, `notice "${text}"`);
}

// Fires the web view's drop events at `target` with typed data built in the page (and files when given).
export async function dropData(page, target, data, files = []) {
  const transfer = await page.evaluateHandle(
    ({ data, files }) => {
      const dt = new DataTransfer();
      for (const [type, value] of Object.entries(data)) dt.setData(type, value);
      for (const f of files) dt.items.add(new File([f.text], f.name, { type: f.type }));
      return dt;
    },
    { data, files },
  );
  await target.dispatchEvent('dragover', { dataTransfer: transfer });
  await target.dispatchEvent('drop', { dataTransfer: transfer });
}

// Presses Enter on `control` as a keyboard user does and waits for that to click the file input `input`
// (the click that opens the chooser, held back here), then hands the input `file`.
export async function chooseFromKeyboard(control, input, file) {
  await input.evaluate((element) =>
    element.addEventListener('click', (event) => (event.preventDefault(), (element.dataset.clicked = 'yes')), { once: true }),
  );
  await control.press('Enter');
  await eventually(async () => (await input.getAttribute('data-clicked')) === 'yes', 'the file input clicked from the keyboard');
  await input.setInputFiles(file);
}

export const owner = 'operator';
export const twoProjects = {
  projects: [
    { id: 100, name: 'Office', ownerUsername: owner },
    { id: 101, name: 'Wing', ownerUsername: owner },
  ],
  measurements: [
    { id: 200, title: 'Panel A', ownerUsername: owner, projectId: 100, sourceDataPath: 'operator/a.json' },
    { id: 201, title: 'Panel B', ownerUsername: owner, projectId: 101, sourceDataPath: 'operator/b.json' },
    { id: 202, title: 'Loose', ownerUsername: owner, projectId: null, sourceDataPath: 'operator/c.json' },
  ],
  files: [
    { path: 'operator/a.json', text: dataset('a') },
    { path: 'operator/b.json', text: dataset('b') },
    { path: 'operator/c.json', text: dataset('c') },
  ],
};
