// Browser tests of the measurement tab on the simulated rig against the fake cloud service: readiness, a
// batch with live progress and its results in the local pool, single-flight start, stop at real speed,
// validation and a runner refusal in the log, options kept across a reload, a batch across tab switches.
//
//   node e2e/measurement-browser.mjs <kelmo-desktop> <artifacts-dir>

import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeCloud } from './fake-cloud/server.mjs';
import { bridgeAnswer, eventually, expectEqual, expectTrue, forgetStoredSession, freePort, launchBrowser, newContext, privateHome, realSpeedServer, startServe, runScript, scriptArguments, patient } from './harness.mjs';

const { executable, artifacts } = scriptArguments('measurement-browser.mjs');

const fake = await startFakeCloud();
const home = privateHome('kelmo-measurement-');
const instant = await startServe(executable, home.home, await freePort());
const instantStarted = Date.now();
// The lines of the instant rig's hardware log that match `pattern`.
function hardwareLogLines(pattern) {
  const logs = readdirSync(join(home.home, 'data'), { recursive: true }).filter((f) => /hardware-logs\/.*\.log$/.test(f));
  return logs.flatMap((f) => readFileSync(join(home.home, 'data', f), 'utf8').split('\n')).filter((l) => pattern.test(l));
}
const browser = await launchBrowser();
// The real-speed rig is started only for the cases that need a batch to take time.
const realSpeed = realSpeedServer(executable, 'kelmo-measurement-real-');

let lastContext = null;
// The newest page's bridge calls and warm-up answers, for a readiness that never comes to say why.
let lastOpened = null;
// A fresh page signed in as the operator on the measurement tab, counting the bridge calls per command.
async function open(scope, serve = instant, before = () => {}, prepare = async () => {}) {
  await lastContext?.close().catch(() => {});
  fake.reset();
  await forgetStoredSession(serve);
  await before();
  const context = await newContext(browser, fake.url);
  lastContext = context;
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
  await page.getByLabel('Username').fill('operator');
  await page.getByLabel('Password', { exact: true }).fill('operator-pass');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByTestId('user-pill').waitFor({ timeout: patient(10000) });
  await page.getByRole('button', { name: 'Start measurement' }).waitFor();
}

const tab = (page) => page.locator('section[data-tab="measurement"]');
const logLines = (page) => tab(page).getByTestId('activity-log').locator('li').allInnerTexts();
const field = (page, label) => tab(page).getByLabel(label, { exact: true });
const startButton = (page) => tab(page).locator('.batch-actions button').first();
async function openAdvanced(page) {
  const details = tab(page).locator('details.advanced-options');
  if (!(await details.evaluate((d) => d.open))) await details.locator('summary').click();
}
async function logHas(page, text, what = `log line "${text}"`, ms = 8000) {
  return eventually(async () => (await logLines(page)).some((l) => l.includes(text)), what, ms);
}
// What the last page's warm-ups asked and got, and what the instant rig logged of its stage, so a stage
// that never connects says why.
function printMotionDiagnostic(what) {
  const { serve, calls, motionAnswers, opened } = lastOpened;
  console.log(`     ${what} ${Date.now() - opened} ms after the page opened (serve started ${opened - instantStarted} ms before it);` +
    ` warm-ups sent ${calls.filter((c) => c.name === 'warm_motion_controller').length}\n       ${motionAnswers.join('\n       ')}` +
    (serve === instant ? `\n       hardware log: ${hardwareLogLines(/motion|stage|bluetooth/i).slice(-20).join('\n       ')}` : ''));
}
async function ready(page) {
  // The first hardware scan of a fresh start may take a while on a busy machine: a generous wait, not a timing.
  await eventually(async () => (await tab(page).getByTestId('readiness-words').innerText()) === 'Ready', 'readiness "Ready"', 45000).catch((error) => {
    printMotionDiagnostic('readiness not Ready');
    throw error;
  });
  // The profile list fills the form once it arrives; typing before that would be overwritten.
  await eventually(async () => (await tab(page).getByLabel('Serial suffix').inputValue()) !== '', 'the profile list in the form', 15000);
}
// Collects every progress message the page shows, so a fast batch's steps are seen even between polls.
async function watchProgress(page) {
  await page.evaluate(() => {
    window.__progressSeen = [];
    new MutationObserver(() => {
      const text = document.querySelector('[data-testid="progress-message"]')?.textContent;
      if (text && window.__progressSeen.at(-1) !== text) window.__progressSeen.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}
const progressSeen = (page) => page.evaluate(() => window.__progressSeen);
async function poolRecords(page, serve = instant) {
  return page.evaluate(async (token) => {
    const response = await fetch('/bridge/invoke/list_local_measurements', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Kelmo-Bridge-Token': token },
      body: JSON.stringify({ request: { ownerUsername: 'operator' } }),
    });
    return response.json();
  }, serve.token);
}
async function batchEnded(page, ms = 30000) {
  await eventually(async () => (await startButton(page).innerText()) === 'Start measurement', 'the batch to end', ms);
}
const realSpeedServe = () => realSpeed.get();

const cases = [
  {
    name: 'readiness reaches Ready on the simulated rig with every light OK',
    async run(scope) {
      const { page } = await open(scope);
      await ready(page);
      const lights = async () => {
        const seen = {};
        for (const label of ['Array', 'Output', 'Bluetooth', 'Cal']) seen[label] = await tab(page).getByTestId(`light-${label}`).innerText();
        return seen;
      };
      // The rig runs on the built-in calibration: usable, but not verified, so the light is amber. The stage
      // is found at once and connected by the tab's warm-up.
      const expected = { Array: 'OK', Output: 'OK', Bluetooth: 'Connected', Cal: 'Unverified' };
      await eventually(async () => JSON.stringify(await lights()) === JSON.stringify(expected), 'the four lights', 30000).catch(() => {});
      const seen = await lights();
      if (seen.Bluetooth !== 'Connected') {
        printMotionDiagnostic(`stage light ${seen.Bluetooth}`);
      }
      expectEqual(seen, expected, 'the four lights');
      const cal = tab(page).locator('[data-light="Cal"]');
      expectTrue((await cal.getAttribute('class')).includes('tone-warn'), 'the built-in calibration light is amber');
      expectTrue((await cal.getAttribute('title')).includes('sync verified calibration before production measurement'), 'the light names why');
      expectEqual(await tab(page).getByTestId('setup-status').innerText(), 'Ready', 'the setup card status');
      expectTrue(/^Updated/.test(await tab(page).getByTestId('scan-age').innerText()), 'the scan age is shown');
      await logHas(page, 'Nuvo engine online at ');
    },
  },
  {
    name: 'a hardware answer that arrives after a newer event leaves the connected stage alone',
    async run(scope) {
      // The tab's first read of the hardware is held until the stage is connected, and then answers as a read
      // made before the stage was found would: one revision older, no stage.
      let delivered = null;
      const { page, count } = await open(scope, instant, () => {}, (p) =>
        p.route('**/bridge/invoke/hardware_snapshot', async (route) => {
          const response = await route.fetch();
          const body = await response.json();
          await eventually(async () => (await tab(p).getByTestId('light-Bluetooth').innerText().catch(() => '')) === 'Connected', 'the stage connected', 45000);
          body.revision = Math.max(0, body.revision - 1);
          body.snapshot.bluetoothReady = false;
          await route.fulfill({ response, json: body });
          delivered = Date.now();
        }, { times: 1 }),
      );
      await eventually(() => delivered !== null, 'the held answer delivered', 60000);
      // The tab has taken the answer once it has drawn twice since.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      expectEqual(await tab(page).getByTestId('light-Bluetooth').innerText(), 'Connected', "the stage's light");
      expectEqual(count('reset_motion_controller'), 0, 'stage resets');
    },
  },
  {
    name: 'a page opened while the other stage is connected connects its own stage and resets nothing',
    async run(scope) {
      // First the profile is switched to 4x4 while the 3x3 stage's warm-up is still on its way (the page's
      // first warm-up call is held until then), so the 4x4 stage's warm-up is asked for while the other's is
      // pending. Then the 4x4 stage is left connected; the next page, on the 3x3 profile, learns of that
      // connection before it sees the hardware, so its warm-up and its reset rule both look at the other
      // stage's status at once.
      let releaseWarm;
      const warmHeld = new Promise((resolve) => (releaseWarm = resolve));
      let warmAsked = false;
      // The earlier case's stage is dropped once its page has gone (that page would warm it up again).
      const dropStage = () => bridgeAnswer(instant, 'reset_motion_controller', { request: { profile: '3x3_10mic' } });
      const first = await open(scope, instant, dropStage, (p) =>
        p.route('**/bridge/invoke/warm_motion_controller', async (route) => {
          warmAsked = true;
          await warmHeld;
          await route.continue();
        }, { times: 1 }),
      );
      await eventually(() => warmAsked, "the 3x3 stage's warm-up asked for", 30000);
      await eventually(async () => (await tab(first.page).getByLabel('Serial suffix').inputValue()) !== '', 'the profile list in the form', 15000);
      await tab(first.page).getByLabel('Array profile').selectOption('4x4_18mic');
      releaseWarm();
      await eventually(async () => (await tab(first.page).getByTestId('light-Bluetooth').innerText()) === 'Connected', 'the 4x4 stage connected', 30000);
      let motionRead;
      const motionAnswered = new Promise((resolve) => (motionRead = resolve));
      const { page, count } = await open(scope, instant, () => {}, async (p) => {
        p.on('response', (response) => /\/bridge\/invoke\/motion_status$/.test(response.url()) && motionRead());
        await p.route(/\/bridge\/invoke\/(hardware_snapshot|set_hardware_context)$/, async (route) => {
          await motionAnswered;
          await route.continue();
        });
      });
      // A new context keeps no stored options: the page opens on the default profile.
      await eventually(async () => (await tab(page).getByLabel('Array profile').inputValue()) === '3x3_10mic', 'the new page on the 3x3 profile', 15000);
      await eventually(async () => (await tab(page).getByTestId('light-Bluetooth').innerText()) === 'Connected', "the 3x3 stage's light Connected", 30000).catch(() => {});
      expectEqual(await tab(page).getByTestId('light-Bluetooth').innerText(), 'Connected', "the stage's light");
      expectEqual(count('reset_motion_controller'), 0, 'stage resets');
    },
  },
  {
    name: 'a stage connected while the event stream is still opening shows Connected',
    async run(scope) {
      // A fresh start, so that the page's warm-up is the stage's first; the page's event stream is held back
      // until the stage is connected, so the warm-up's only motion-status event goes to nobody.
      const freshHome = privateHome('kelmo-measurement-fresh-');
      const fresh = await startServe(executable, freshHome.home, await freePort());
      const warmedUp = () =>
        readdirSync(join(freshHome.home, 'data'), { recursive: true })
          .filter((f) => /hardware-logs\/.*\.log$/.test(f))
          .some((f) => readFileSync(join(freshHome.home, 'data', f), 'utf8').includes('motion warm ok'));
      try {
        const { page } = await open(scope, fresh, () => {}, (p) =>
          p.route('**/bridge/events*', async (route) => {
            await eventually(warmedUp, 'the warm-up done while the stream is held', 30000).catch(() => {});
            await route.continue();
          }),
        );
        await eventually(warmedUp, 'the warm-up done', 30000);
        await eventually(async () => (await tab(page).getByTestId('light-Bluetooth').innerText()) === 'Connected', "the stage's light Connected", 30000).catch(() => {});
        expectEqual(await tab(page).getByTestId('light-Bluetooth').innerText(), 'Connected', "the stage's light");
      } finally {
        await lastContext?.close().catch(() => {});
        lastContext = null;
        await fresh.stop();
        freshHome.remove();
      }
    },
  },
  {
    name: 'a verified calibration in the calibration folder turns the light green and goes with the batch',
    async run(scope) {
      const folder = join(home.home, 'calibration');
      mkdirSync(folder, { recursive: true });
      const rows = Array.from({ length: 9 }, () => [1, 1]);
      for (const name of ['AAC10_423855W260301Y51710_plane_wave_sensitivity.json', 'Infineon10_423855W251122Y17602_plane_wave_sensitivity.json']) {
        const text = JSON.stringify({ sourceFile: `verified-${name}`, freq: [20, 10000], real: rows, imag: rows.map(() => [0, 0]) });
        writeFileSync(join(folder, name), text);
      }
      const { page, calls } = await open(scope);
      await ready(page);
      await openAdvanced(page);
      await field(page, 'Calibration folder').fill(folder);
      const cal = tab(page).locator('[data-light="Cal"]');
      await eventually(async () => (await tab(page).getByTestId('light-Cal').innerText()) === 'OK', 'the verified calibration light');
      expectTrue((await cal.getAttribute('class')).includes('tone-ok'), 'the verified calibration light is green');
      expectTrue((await cal.getAttribute('title')).includes(`External Cache (${folder}`), 'the light names the folder copy');
      expectTrue((await tab(page).getByTestId('calibrationCacheDir-hint').innerText()).startsWith(`Calibration in use: External Cache (${folder}`), 'the hint under the folder');
      const contexts = calls.filter((c) => c.name === 'set_hardware_context').map((c) => JSON.parse(c.body).request.calibrationCacheDir);
      expectEqual(contexts.at(-1), folder, 'the hardware context carries the folder');
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('kelmo_desktop_measurement_options_v1')));
      expectEqual(stored.byProfile['3x3_10mic'].calibrationCacheDir, folder, 'the folder is kept with the batch options');
      await startButton(page).click();
      const run = await eventually(() => calls.find((c) => c.name === 'start_measurement_command'), 'the start request');
      await batchEnded(page);
      expectEqual(JSON.parse(run.body).request.calibrationCacheDir, folder, 'the run request carries the folder');
      await logHas(page, `Calibration source: External Cache (${folder}`);
    },
  },
  {
    name: 'a batch shows live progress, logs its native lines and registers its results in the local pool',
    async run(scope) {
      const { page } = await open(scope);
      await ready(page);
      await watchProgress(page);
      await startButton(page).click();
      await batchEnded(page);
      await logHas(page, 'Nuvo measurement completed successfully.');
      const seen = await progressSeen(page);
      expectTrue(seen[0] === 'Preparing measurement settings' && seen.length >= 3, `progress steps shown: ${JSON.stringify(seen)}`);
      expectEqual(await tab(page).getByTestId('progress-percent').innerText(), '100%', 'the progress stays at its end');
      const lines = await logLines(page);
      expectTrue(lines.some((l) => l.startsWith('[NUVO] saved ')), 'saved files in the log');
      expectTrue(lines.some((l) => /^\[.+\] Calibration source: [A-Z]/.test(l)), 'the calibration source in words');
      const records = await eventually(async () => {
        const list = await poolRecords(page);
        return list.length > 0 && list;
      }, 'the results in the local pool');
      expectTrue(records.every((r) => r.uploadStatus === 'local_only' && r.profile === '3x3_10mic' && r.frequencyMaxHz === 4050), JSON.stringify(records[0]));
      // The pool panel under the setup card lists them at once, with the inspection of the newest.
      const listed = () => page.getByRole('region', { name: 'Measurement pool' }).getByRole('button', { name: /^Measurement result / }).count();
      await eventually(async () => (await listed()) === records.length, 'the results listed in the pool panel');
      const facts = await page.getByTestId('pool-facts').allInnerTexts();
      expectTrue(facts.every((f) => /^\d{1,2} \w{3} \d{4}, \d{2}:\d{2} · 3x3_10mic · 20, 50 mm · Sweep$/.test(f)), `each row tells when, which profile, heights and stimulus: ${JSON.stringify(facts)}`);
      await eventually(async () => (await page.getByTestId('inspection-status').count()) > 0, 'the inspection viewer shown');
    },
  },
  {
    name: 'a double click starts one batch',
    async run(scope) {
      const { page, count } = await open(scope);
      await ready(page);
      await startButton(page).dblclick();
      await batchEnded(page);
      await logHas(page, 'Nuvo measurement completed successfully.');
      expectEqual(count('start_measurement_command'), 1, 'start requests of a double click');
      // Two clicks in one task, before the page can draw the disabled button in between.
      await page.evaluate(() => {
        const button = document.querySelector('section[data-tab="measurement"] .batch-actions button');
        button.click();
        button.click();
      });
      await batchEnded(page);
      expectEqual(count('start_measurement_command'), 2, 'start requests of two clicks in one task');
      expectEqual((await logLines(page)).filter((l) => l.includes('Starting REAL Nuvo measurement: 3x3_10mic, serial ')).length, 2, 'start lines');
    },
  },
  {
    name: 'validation failures and a runner refusal reach the log',
    async run(scope) {
      const { page, count } = await open(scope);
      await ready(page);
      await openAdvanced(page);
      await field(page, 'Start index').fill('');
      await field(page, 'Noise duration s').fill('0.05');
      await field(page, 'System volume %').fill('150');
      await startButton(page).click();
      await logHas(page, 'Start index is required. System volume % must be at most 100. Noise duration s must be at least 0.1.');
      // Every wrong field is marked with its own message, and the status line above Start says why.
      const wrong = { 'Start index': 'Start index is required.', 'System volume %': 'System volume % must be at most 100.', 'Noise duration s': 'Noise duration s must be at least 0.1.' };
      for (const [label, text] of Object.entries(wrong)) {
        const input = field(page, label);
        expectEqual(await input.getAttribute('aria-invalid'), 'true', `${label} marked`);
        const described = await input.getAttribute('aria-describedby');
        expectEqual(await tab(page).locator(`[id="${described}"]`).innerText(), text, `the message beside ${label}`);
      }
      expectEqual(await field(page, 'Repeats / position').getAttribute('aria-invalid'), null, 'a good field is not marked');
      expectEqual(await tab(page).getByTestId('batch-status').innerText(), 'Start index is required. System volume % must be at most 100. Noise duration s must be at least 0.1.', 'the status line');
      // A mended field loses its mark while the others keep theirs.
      await field(page, 'System volume %').fill('75');
      await eventually(async () => (await field(page, 'System volume %').getAttribute('aria-invalid')) === null, 'the mended field unmarked');
      expectEqual(await field(page, 'Start index').getAttribute('aria-invalid'), 'true', 'the other field still marked');
      await field(page, 'Start index').fill('1');
      await field(page, 'Noise duration s').fill('5');
      await field(page, 'Frequency min Hz').fill('500');
      await field(page, 'Frequency max Hz').fill('500');
      await startButton(page).click();
      await logHas(page, 'Frequency max Hz must be greater than Frequency min Hz.');
      await field(page, 'Measurement Z mm').fill('high');
      await startButton(page).click();
      await logHas(page, 'Measurement Z is empty or invalid.');
      expectEqual(count('start_measurement_command'), 0, 'nothing started while the form is wrong');
      await field(page, 'Measurement Z mm').fill('20, 50');
      await field(page, 'Frequency min Hz').fill('80');
      await field(page, 'Frequency max Hz').fill('20000');
      await startButton(page).click();
      await logHas(page, 'Measurement failed: ');
      await batchEnded(page);
      expectTrue((await tab(page).getByTestId('batch-status').innerText()).startsWith('Measurement failed: '), 'the runner refusal in the status line');
      expectEqual(await tab(page).locator('[aria-invalid="true"]').count(), 0, 'no field marked after a valid start');
      expectEqual(await tab(page).getByTestId('batch-progress').getAttribute('data-phase'), 'failed', 'the failed progress record');
      expectEqual(count('start_measurement_command'), 1, 'the refused batch was sent once');
    },
  },
  {
    name: 'options are kept across a reload, numbers stored as numbers',
    async run(scope) {
      const { page } = await open(scope);
      await tab(page).getByLabel('Array profile').selectOption('4x4_18mic');
      await eventually(async () => (await field(page, 'File prefix').inputValue()) === 'Gyptone_Modus', 'the 4x4 defaults');
      await openAdvanced(page);
      await field(page, 'Measurement Z mm').fill('30 60');
      await field(page, 'Frequency max Hz').fill('6000');
      await field(page, 'Archive folder').fill('Hall B');
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('kelmo_desktop_measurement_options_v1')));
      expectEqual(stored.selectedProfileName, '4x4_18mic', 'the stored profile');
      expectEqual([stored.byProfile['4x4_18mic'].frequencyMaxHz, stored.byProfile['4x4_18mic'].zText], [6000, '30 60'], 'the stored options');
      await page.reload();
      await page.getByRole('button', { name: 'Start measurement' }).waitFor();
      await openAdvanced(page);
      await eventually(async () => (await tab(page).getByLabel('Array profile').inputValue()) === '4x4_18mic', 'the profile after reload');
      const values = [];
      for (const label of ['Measurement Z mm', 'Frequency max Hz', 'Archive folder', 'File prefix', 'Command targets']) values.push(await field(page, label).inputValue());
      expectEqual(values, ['30 60', '6000', 'Hall B', 'Gyptone_Modus', '25, 55'], 'the form after reload');
    },
  },
  {
    name: 'a batch at real speed survives tab switches and stops on Stop',
    async run(scope) {
      const serve = await realSpeedServe();
      const { page, count } = await open(scope, serve);
      await ready(page);
      await openAdvanced(page);
      await field(page, 'Noise duration s').fill('1');
      await startButton(page).click();
      await eventually(async () => (await startButton(page).innerText()) === 'Measurement running...', 'the batch running');
      await page.getByRole('button', { name: 'Projects', exact: true }).click();
      await page.getByRole('button', { name: 'Measurement', exact: true }).click();
      expectEqual(await startButton(page).innerText(), 'Measurement running...', 'still running after a tab switch');
      await eventually(async () => (await tab(page).getByTestId('batch-progress').getAttribute('data-phase')) !== 'setup', 'a progress event from the runner', 15000);
      await tab(page).getByRole('button', { name: 'Stop', exact: true }).click();
      await logHas(page, 'Stop requested.');
      await batchEnded(page, 60000);
      expectEqual(count('start_measurement_command'), 1, 'one batch');
      const lines = await logLines(page);
      expectTrue(!lines.some((l) => l.includes('Nuvo measurement completed successfully.')), 'the stopped batch did not complete');
      // A stopped batch reads as cancelled everywhere, never as failed.
      expectTrue(lines.some((l) => l.endsWith('] Measurement cancelled.')), 'the cancelled line in the log');
      // The tab's own lines; the runner's [NUVO] lines are its log as it wrote it.
      const own = lines.filter((l) => !l.startsWith('[NUVO] '));
      expectTrue(!own.some((l) => l.includes('Nuvo measurement failed.') || / failed: .*measurement cancelled/.test(l)), `no failure lines: ${own.slice(0, 6).join(' | ')}`);
      expectEqual(await tab(page).getByTestId('batch-status').innerText(), 'Measurement cancelled.', 'the status line');
      // The runner's closing event and the pool's badge may follow the answer by a moment.
      await eventually(async () => (await tab(page).getByTestId('progress-phase').innerText()) === 'Cancelled', 'the progress phase "Cancelled"');
      expectTrue((await tab(page).getByTestId('progress-percent').innerText()) !== '100%', 'the bar keeps how far the batch came');
      await eventually(async () => (await page.getByTestId('pool-badge').innerText().catch(() => '')) === 'Cancelled', 'the pool badge "Cancelled"');
      await tab(page).getByRole('button', { name: 'Start measurement' }).waitFor();
    },
  },
  {
    name: 'after a second batch the viewer shows its newest result, not the entry selected before',
    async run(scope) {
      const { page } = await open(scope);
      await ready(page);
      await startButton(page).click();
      await batchEnded(page);
      const pool = page.getByRole('region', { name: 'Measurement pool' });
      const items = pool.getByRole('button', { name: /^Measurement result / });
      await eventually(async () => (await items.count()) > 0, 'the first results listed');
      await items.last().click();
      const earlier = new Set((await poolRecords(page)).map((r) => r.inspectionFile));
      await startButton(page).click();
      await batchEnded(page);
      await eventually(async () => {
        const fresh = (await poolRecords(page)).filter((r) => !earlier.has(r.inspectionFile)).map((r) => r.inspectionFile);
        return fresh.length > 0 && fresh.includes(await pool.getAttribute('data-preview-path'));
      }, 'the viewer on a result of the second batch');
    },
  },
  {
    name: 'with automatic analysis on, a batch\'s results go to the chosen project, are synced and analysed',
    async run(scope) {
      const { page } = await open(scope, instant, () =>
        fake.seed({ projects: [{ id: 500, name: 'Hall B', ownerUsername: 'operator' }, { id: 501, name: 'Attic', ownerUsername: 'operator', archivedAt: '2026-05-01T00:00:00Z' }] }),
      );
      await ready(page);
      const box = tab(page).getByLabel('Auto analysis');
      const project = tab(page).locator('.auto-analysis select');
      await box.check();
      let offered = '';
      await eventually(async () => (offered = (await project.locator('option').allTextContents()).join('|')) === 'Unsorted|Hall B', 'the active projects offered').catch((error) => {
        throw new Error(`${error.message} (offered: ${offered})`);
      });
      await project.selectOption({ label: 'Hall B' });
      const stored = await page.evaluate(() => [localStorage.getItem('kelmo_auto_analysis_after_measurement'), localStorage.getItem('kelmo_auto_analysis_project_id')]);
      expectEqual(stored, ['true', '500'], 'the switch and project stored');
      // Offline the switch is shown off and disabled with its reason.
      await page.context().setOffline(true);
      await eventually(async () => (await box.isDisabled()) && !(await box.isChecked()), 'disabled while offline');
      expectTrue((await tab(page).locator('.auto-analysis').innerText()).includes('Offline'), 'the reason shown');
      await page.context().setOffline(false);
      await eventually(async () => (await box.isEnabled()) && (await box.isChecked()), 'on again when online');

      const jobsBefore = fake.requests({ method: 'POST', path: '/api/v1/jobs' }).length;
      const poolBefore = new Set((await poolRecords(page)).map((r) => r.jsonPath));
      await startButton(page).click();
      await batchEnded(page);
      let fresh = [];
      await eventually(async () => {
        fresh = (await poolRecords(page)).filter((r) => !poolBefore.has(r.jsonPath));
        return fresh.length > 0 && fresh.every((r) => r.uploadStatus === 'uploaded');
      }, 'the new results synced', 30000);
      const synced = fake.requests({ method: 'POST', path: '/api/v1/desktop/measurements/sync' }).map((r) => JSON.parse(r.parts.find((p) => p.name === 'metadata').text));
      expectTrue(fresh.every((r) => synced.some((m) => m.clientMeasurementId === r.clientMeasurementId && m.projectId === 500 && m.projectName === 'Hall B')), 'uploaded into Hall B');
      await eventually(() => fake.requests({ method: 'POST', path: '/api/v1/jobs' }).length - jobsBefore === fresh.length, 'one analysis per result', 30000);
      const analysed = fake.requests({ method: 'POST', path: '/api/v1/jobs' }).slice(jobsBefore).map((r) => r.json.measurementId).sort((a, b) => a - b);
      expectEqual(analysed, fresh.map((r) => Number(r.cloudMeasurementId)).sort((a, b) => a - b), 'each synced measurement analysed once');
      await eventually(async () => /^Auto analysis started for '/.test(await page.getByTestId('assignment-notice').innerText()), 'the notice');
    },
  },
];

await runScript('measurement', cases, artifacts, [
  () => lastContext?.close(),
  () => browser.close(),
  () => instant.stop(),
  () => realSpeed.stop(),
  () => fake.close(),
  () => home.remove(),
]);
