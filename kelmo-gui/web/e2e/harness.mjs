// Shared pieces of the browser tests: `kelmo-desktop --serve` runs with a private home, Debian's chromium
// with a fixed locale, time zone and clock, the page pointed at a fake cloud service, and a small case
// runner that prints one line per case.

import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { startFakeCloud } from './fake-cloud/server.mjs';

export const fixedNow = new Date('2026-05-16T10:00:00.000Z');

// Every wait in these tests is written as long as it would need on an idle machine. They also run beside
// other work (CI shares the machine), where the page, the desktop process and the simulated rig's
// processing can be several times slower, so each wait allows `patience` times what it says. A wait
// ends as soon as its condition holds, so this costs nothing while the tests pass.
export const patience = 4;
export const patient = (ms) => ms * patience;

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

export function privateHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  for (const dir of ['data', 'config', 'cache']) mkdirSync(join(home, dir));
  return { home, remove: () => rmSync(home, { recursive: true, force: true }) };
}

// Starts `kelmo-desktop --serve <port>` and waits for its address line; `stop()` ends it and waits.
export async function startServe(executable, home, port, extraEnv = {}) {
  const child = spawn(executable, ['--serve', String(port)], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
      KELMO_RIG: 'simulated',
      KELMO_SIM_SPEED: 'instant',
      ...extraEnv,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const line = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`kelmo-desktop exited with ${code}: ${stderr}`)));
  });
  const match = /^serving (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([0-9a-f]{32})$/.exec(line);
  if (!match) {
    child.kill('SIGTERM');
    throw new Error(`unexpected first line of kelmo-desktop: ${line}`);
  }
  return {
    origin: match[1],
    url: `${match[1]}/?token=${match[3]}`,
    token: match[3],
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

// A second `kelmo-desktop --serve` whose simulated rig runs at real speed (a batch takes its time), started
// on first use by `get()`; `stop()` ends it and removes its home.
export function realSpeedServer(executable, prefix) {
  let home = null;
  let serve = null;
  return {
    async get() {
      if (!serve) {
        home = privateHome(prefix);
        serve = await startServe(executable, home.home, await freePort(), { KELMO_SIM_SPEED: '' });
      }
      return serve;
    },
    async stop() {
      await serve?.stop();
      home?.remove();
    },
  };
}

// The world a browser script's cases run in: the fake cloud service, a private home with one
// `kelmo-desktop --serve` on the simulated rig at instant speed (`serve`), a second at real speed started on
// first use (`realSpeed.get()`), and the browser. Each case's page lives in a fresh context
// (`freshContext`), which closes the previous case's first. `cleanups` end it all in order, whatever
// happened (runScript runs them).
export async function scriptWorld(script, prefix) {
  const { executable, artifacts } = scriptArguments(script);
  const fake = await startFakeCloud();
  const home = privateHome(prefix);
  const serve = await startServe(executable, home.home, await freePort());
  const realSpeed = realSpeedServer(executable, `${prefix}real-`);
  const browser = await launchBrowser();
  let lastContext = null;
  // Closes the newest case's context now, as for a case that stops the server its page ran against.
  const closeLastContext = async () => {
    await lastContext?.close().catch(() => {});
    lastContext = null;
  };
  return {
    executable,
    artifacts,
    fake,
    home,
    serve,
    realSpeed,
    browser,
    closeLastContext,
    // A context as `newContext` makes it, pointed at the fake service, after the previous one is closed.
    async freshContext(options) {
      await closeLastContext();
      lastContext = await newContext(browser, fake.url, options);
      return lastContext;
    },
    cleanups: [closeLastContext, () => browser.close(), () => serve.stop(), () => realSpeed.stop(), () => fake.close(), () => home.remove()],
  };
}

// The answer of a native command that must succeed (another status fails with what it said).
export async function bridgeAnswer(serve, command, args = {}) {
  const { status, body } = await bridgeCall(serve, command, args);
  if (status !== 200) throw new Error(`${command}: ${JSON.stringify(body)}`);
  return body;
}

// One batch on the simulated rig through the bridge; each saved file is registered in the owner's pool as
// the measurement tab does. Gives the pool records.
export async function poolBatch(serve, { owner, outputRoot, archiveDir, prefix, files = 1, profile = '3x3_10mic', heights = [20, 50], durationS = 0.3, silenceS = 0.2, frequencyMinHz = 200, frequencyMaxHz = 4000, volumePercent = 50 }) {
  const report = await bridgeAnswer(serve, 'start_measurement_command', {
    request: {
      profile, serialSuffix: profile === '3x3_10mic' ? '1710' : '1607', measurementZMm: heights, archiveDir,
      filePrefix: prefix, demoIndexStart: 1, demoIndexEnd: files, repeatsPerPos: 1, systemVolumePercent: volumePercent,
      stimulusType: 'sweep', frequencyMinHz, frequencyMaxHz, stimulusDurationS: durationS,
      postRecordingSilenceS: silenceS, outputDeviceName: null, outputRoot, calibrationCacheDir: '',
    },
  });
  expectTrue(report.success, `batch ${prefix} succeeded: ${report.log?.join('\n')}`);
  const records = [];
  for (const entry of report.entries.filter((e) => e.success && e.path)) {
    records.push(await bridgeAnswer(serve, 'import_local_measurement_path', {
      request: { ownerUsername: owner, path: entry.path, displayName: entry.displayName, inspectionFile: entry.inspectionFile ?? null },
    }));
  }
  return records;
}

// The browser stays off the test's private D-Bus session (that one is for the keyring of kelmo-desktop).
export async function launchBrowser() {
  const { DBUS_SESSION_BUS_ADDRESS: _bus, ...env } = process.env;
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    env,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// A fresh context (its own local storage) in en-GB and Europe/London (or `timezoneId`), with Date fixed at
// `fixedNow`, whose pages read the cloud service's address from `apiBase`. The fixed clock also stops the
// page's `performance` timeline, so the figures that time the page ask for the real clock (`fixedClock: false`).
export async function newContext(browser, apiBase, { fixedClock = true, timezoneId = 'Europe/London' } = {}) {
  const context = await browser.newContext({
    locale: 'en-GB',
    timezoneId,
    viewport: { width: 1220, height: 820 },
  });
  context.setDefaultTimeout(patient(8000));
  // Loading the page (its bundle served by the desktop process) takes longer than an action on a busy machine.
  context.setDefaultNavigationTimeout(patient(30000));
  if (fixedClock) await context.clock.setFixedTime(fixedNow);
  await context.addInitScript((base) => window.localStorage.setItem('kelmo_api_base_url', base), apiBase);
  return context;
}

// Records the long tasks (over 50 ms on the page's thread) of every page of `context` from its start, for
// the loading figures; `longestTask` reads them.
export async function watchLongTasks(context) {
  await context.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => window.__longTasks.push(...list.getEntries().map((e) => [e.startTime, e.duration]))).observe({ type: 'longtask', buffered: true });
  });
}

// The longest task (ms, 0 when none) of `page` that overlaps [from, to] on the page's clock.
export function longestTask(page, from, to = Number.MAX_VALUE) {
  return page.evaluate(([a, b]) => Math.max(0, ...window.__longTasks.filter(([at, d]) => at + d >= a && at <= b).map(([, d]) => d)), [from, to]);
}

// A native command called the way the page calls it, with the bridge token of `serve`: {status, body}.
export async function bridgeCall(serve, command, args) {
  const r = await fetch(`${serve.origin}/bridge/invoke/${command}`, {
    method: 'POST',
    headers: { 'X-Kelmo-Bridge-Token': serve.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  return { status: r.status, body: await r.json() };
}

// The keys under which the page keeps its session in the desktop's protected store.
export const sessionKeys = ['kelmo_beta_web_token', 'kelmo_beta_web_user', 'kelmo_desktop_refresh_token', 'kelmo_desktop_trusted_until'];

// Forgets the session an earlier case left in `serve`'s protected store: a new page would otherwise restore
// it first and make its own calls before the service refuses it, ahead of the case's own sign-in.
export async function forgetStoredSession(serve) {
  for (const part of ['local', 'session'])
    for (const key of sessionKeys) await bridgeAnswer(serve, 'protected_store_remove', { request: { part, key } });
}

// Fills the sign-in form (the password defaults to the test users' `<username>-pass`) and submits it.
export async function signInWith(page, { username = 'operator', password = `${username}-pass`, remember = false } = {}) {
  await page.getByLabel('Username').fill(username);
  await page.getByLabel('Password', { exact: true }).fill(password);
  const box = page.getByLabel('Remember me on this device');
  if ((await box.isChecked()) !== remember) await box.click();
  await page.getByRole('button', { name: 'Sign in' }).click();
}

// The user pill's text once the workspace shows.
export async function workspaceUser(page) {
  await page.getByTestId('user-pill').waitFor({ timeout: patient(10000) });
  return page.getByTestId('user-pill').innerText();
}

// A pointer drag by the drag layer: press, move past 6 px, then onto the target and release.
export async function dragOnto(page, source, target) {
  const from = await source.boundingBox();
  const to = await target.boundingBox();
  await page.mouse.move(from.x + 20, from.y + 10);
  await page.mouse.down();
  await page.mouse.move(from.x + 30, from.y + 14, { steps: 2 });
  await page.mouse.move(to.x + 30, to.y + 10, { steps: 6 });
  await page.mouse.up();
}

// Waits until `probe()` gives a truthy value (polling), or fails with `what` after `ms` (times `patience`).
export async function eventually(probe, what, ms = 5000) {
  return pollUntil(probe, what, patient(ms));
}

// Waits for an outcome that the product brings about step by step, each step on the one before (a sync, then
// the starts it causes, then their notice): however slowly a loaded machine takes the steps, the wait ends
// on the outcome. Its bound only ends a run that hangs, far beyond any load.
export const hungAfterMs = 600_000;
export function outcome(probe, what) {
  return pollUntil(probe, what, hungAfterMs);
}

async function pollUntil(probe, what, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Stops the page's timers where they stand (its Date stays at `fixedNow`): what the page would do later on its
// own, a timed read, a delay, a text taken down after a while, waits until the script moves its clock
// (`page.clock.runFor`) or lets the timers run again (`runTimers`). A busy machine then changes nothing of
// what the page does between two steps of the script.
export async function pauseTimers(page) {
  await page.clock.pauseAt(fixedNow);
}

// The page's timers run on from where they stood, its Date fixed at `fixedNow` as before the pause.
export async function runTimers(page) {
  await page.clock.resume();
  await page.clock.setFixedTime(fixedNow);
}

// After the test has moved a page's paused clock: the page has run what that started (its tasks and
// renders), and a request it sent has had a moment to reach the fake service. For checks that something did
// NOT happen, which a slower machine can only make pass, never fail.
export async function settled(page) {
  await page.evaluate(() => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  }));
  await new Promise((resolve) => setTimeout(resolve, 250));
}

export function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

export function expectTrue(value, what) {
  if (!value) throw new Error(what);
}

// Runs the cases in order; a failing case is reported (with a screenshot when it has a page) and the rest
// still run. Gives the number of failures.
export async function runCases(cases, artifacts) {
  let failures = 0;
  for (const { name, run } of cases) {
    const started = Date.now();
    const scope = { page: null };
    try {
      await run(scope);
      console.log(`ok   ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      failures += 1;
      console.log(`FAIL ${name}: ${error?.stack ?? error}`);
      if (scope.page && artifacts) {
        const file = join(artifacts, `session-${name.replace(/[^a-z0-9]+/gi, '-').toLowerCase()}.png`);
        await scope.page.screenshot({ path: file }).catch(() => {});
        console.log(`     screenshot: ${file}`);
      }
    }
  }
  return failures;
}

// The command line of a browser script: the kelmo-desktop executable and the folder for screenshots.
export function scriptArguments(script) {
  const [executable, artifacts] = process.argv.slice(2);
  if (!executable || !artifacts) {
    console.error(`usage: node e2e/${script} <kelmo-desktop> <artifacts-dir>`);
    process.exit(2);
  }
  return { executable, artifacts };
}

// Runs a script's cases (KELMO_CASE narrows a run to the cases whose name contains it, while working on
// one), then `after` and every clean-up in order whatever happened, prints the verdict and exits with it.
export async function runScript(label, cases, artifacts, cleanups, after = () => {}) {
  const only = process.env.KELMO_CASE;
  let failures = 1;
  try {
    failures = await runCases(only ? cases.filter((c) => c.name.includes(only)) : cases, artifacts);
    after();
  } finally {
    for (const cleanup of cleanups) await Promise.resolve().then(cleanup).catch(() => {});
  }
  console.log(failures === 0 ? `${label} browser tests passed` : `${label} browser tests FAILED (${failures})`);
  process.exit(failures === 0 ? 0 : 1);
}
