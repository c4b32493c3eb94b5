// The world the measurement cases run in and the steps they share: the fake cloud service, one
// `kelmo-desktop --serve` on the simulated rig at instant speed and one at real speed started on first use,
// the browser; a fresh signed-in page on the measurement tab that counts its bridge calls, the tab's form,
// log and readiness, its progress and the local pool, and what a stage that never connects says about why.

import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, forgetStoredSession, scriptWorld, signInWith, workspaceUser } from '../harness.mjs';

const world = await scriptWorld('measurement-browser.mjs', 'kelmo-measurement-');
export const { executable, artifacts, fake, home, serve: instant, closeLastContext, cleanups } = world;
const instantStarted = Date.now();
// The lines of the instant rig's hardware log that match `pattern`.
function hardwareLogLines(pattern) {
  const logs = readdirSync(join(home.home, 'data'), { recursive: true }).filter((f) => /hardware-logs\/.*\.log$/.test(f));
  return logs.flatMap((f) => readFileSync(join(home.home, 'data', f), 'utf8').split('\n')).filter((l) => pattern.test(l));
}
// The newest page's bridge calls and warm-up answers, for a readiness that never comes to say why.
let lastOpened = null;
// A fresh page signed in as the operator on the measurement tab, counting the bridge calls per command.
export async function open(scope, serve = instant, before = () => {}, prepare = async () => {}) {
  await closeLastContext();
  fake.reset();
  await forgetStoredSession(serve);
  await before();
  const context = await world.freshContext();
  const page = await context.newPage();
  const calls = [];
  page.on('request', (request) => {
    const match = /\/bridge\/invoke\/([a-z_]+)/.exec(request.url());
    if (match) calls.push({ name: match[1], body: request.postData() });
  });
  // What the stage's warm-up asked and got, with the time since the page opened.
  const opened = Date.now();
  const motionAnswers = [];
  page.on('response', async (response) => {
    const match = /\/bridge\/invoke\/(warm_motion_controller|reset_motion_controller|motion_status|set_hardware_context)$/.exec(response.url());
    if (!match) return;
    const body = await response.text().catch(() => '');
    motionAnswers.push(`${Date.now() - opened} ms ${match[1]} ${response.request().postData() ?? ''} -> ${body.slice(0, 160)}`);
  });
  scope.page = page;
  lastOpened = { serve, calls, motionAnswers, opened };
  await prepare(page);
  await page.goto(serve.url);
  await signIn(page);
  return { page, calls, motionAnswers, count: (name) => calls.filter((c) => c.name === name).length };
}

async function signIn(page) {
  await signInWith(page);
  await workspaceUser(page);
  await page.getByRole('button', { name: 'Start measurement' }).waitFor();
}

export const tab = (page) => page.locator('section[data-tab="measurement"]');
export const logLines = (page) => tab(page).getByTestId('activity-log').locator('li').allInnerTexts();
export const field = (page, label) => tab(page).getByLabel(label, { exact: true });
export const startButton = (page) => tab(page).locator('.batch-actions button').first();
export async function openAdvanced(page) {
  const details = tab(page).locator('details.advanced-options');
  if (!(await details.evaluate((d) => d.open))) await details.locator('summary').click();
}
export async function logHas(page, text, what = `log line "${text}"`, ms = 8000) {
  return eventually(async () => (await logLines(page)).some((l) => l.includes(text)), what, ms);
}
// What the last page's warm-ups asked and got, and what the instant rig logged of its stage, so a stage
// that never connects says why.
export function printMotionDiagnostic(what) {
  const { serve, calls, motionAnswers, opened } = lastOpened;
  console.log(`     ${what} ${Date.now() - opened} ms after the page opened (serve started ${opened - instantStarted} ms before it);` +
    ` warm-ups sent ${calls.filter((c) => c.name === 'warm_motion_controller').length}\n       ${motionAnswers.join('\n       ')}` +
    (serve === instant ? `\n       hardware log: ${hardwareLogLines(/motion|stage|bluetooth/i).slice(-20).join('\n       ')}` : ''));
}
export async function ready(page) {
  // The first hardware scan of a fresh start may take a while on a busy machine: a generous wait, not a timing.
  await eventually(async () => (await tab(page).getByTestId('readiness-words').innerText()) === 'Ready', 'readiness "Ready"', 45000).catch((error) => {
    printMotionDiagnostic('readiness not Ready');
    throw error;
  });
  // The profile list fills the form once it arrives; typing before that would be overwritten.
  await eventually(async () => (await tab(page).getByLabel('Serial suffix').inputValue()) !== '', 'the profile list in the form', 15000);
}
// Collects every progress message the page shows, so a fast batch's steps are seen even between polls.
export async function watchProgress(page) {
  await page.evaluate(() => {
    window.__progressSeen = [];
    new MutationObserver(() => {
      const text = document.querySelector('[data-testid="progress-message"]')?.textContent;
      if (text && window.__progressSeen.at(-1) !== text) window.__progressSeen.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}
export const progressSeen = (page) => page.evaluate(() => window.__progressSeen);
export async function poolRecords(page, serve = instant) {
  return page.evaluate(async (token) => {
    const response = await fetch('/bridge/invoke/list_local_measurements', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Kelmo-Bridge-Token': token },
      body: JSON.stringify({ request: { ownerUsername: 'operator' } }),
    });
    return response.json();
  }, serve.token);
}
export async function batchEnded(page, ms = 30000) {
  await eventually(async () => (await startButton(page).innerText()) === 'Start measurement', 'the batch to end', ms);
}
// The real-speed rig, started only for the cases that need a batch to take time.
export const realSpeedServe = () => world.realSpeed.get();
