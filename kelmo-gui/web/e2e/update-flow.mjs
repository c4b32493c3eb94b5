// Desktop updates in Debian's chromium against `kelmo-desktop --serve` and the fake cloud service: the
// updater's feed and key point at the fake and at a throwaway minisign key made here, and the installer
// launcher only records what it would start.
//
//   node e2e/update-flow.mjs <kelmo-desktop> <artifacts-dir>
//
// An update offered after sign-in, a tampered download refused, a forced update blocking new measurements,
// and a signed install verified (the launcher gets exactly the signed bytes; the bearer token stays with the
// service's origin); then the application ends.
import { spawn } from 'node:child_process';
import { generateKeyPairSync, sign } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { startFakeCloud } from './fake-cloud/server.mjs';
import { patient } from './harness.mjs';

const [executable, artifacts] = process.argv.slice(2);
if (!executable || !artifacts) {
  console.error('usage: node e2e/update-flow.mjs <kelmo-desktop> <artifacts-dir>');
  process.exit(2);
}

let failures = 0;
function check(ok, what, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${detail ? `: ${detail}` : ''}`);
  if (!ok) failures += 1;
}

// ---------------------------------------------------------------------------------------------------------
// A throwaway minisign key: "Ed" + 8-byte key id + the raw Ed25519 key, and signatures of the legacy form
// ("Ed" + key id + signature of the file) with a trusted comment signed over signature + comment; the
// trusted comment names the release's version as our release tooling writes it ("version <semver>").

const b64 = (bytes) => Buffer.from(bytes).toString('base64');

function minisignKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const id = Buffer.from([0x4b, 0x45, 0x4c, 0x4d, 0x4f, 0x74, 0x73, 0x74]);
  const pubkey = b64(`untrusted comment: minisign public key ${id.toString('hex')}\n${b64(Buffer.concat([Buffer.from('Ed'), id, raw]))}\n`);
  const signFile = (data, version) => {
    const trusted = `timestamp:1779000000\tfile:kelmo-update\tversion ${version}`;
    const signature = sign(null, data, privateKey);
    const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
    const line = b64(Buffer.concat([Buffer.from('Ed'), id, signature]));
    return b64(`untrusted comment: signature from minisign secret key\n${line}\ntrusted comment: ${trusted}\n${b64(global)}\n`);
  };
  return { pubkey, signFile };
}

// ---------------------------------------------------------------------------------------------------------

const key = minisignKey();
const fake = await startFakeCloud({ port: 0 });
const home = mkdtempSync(join(tmpdir(), 'kelmo-update-'));
const launchLog = join(home, 'launched.txt');
const downloads = join(home, 'tmp');
mkdirSync(downloads, { mode: 0o700 });

const child = spawn(executable, ['--serve', '0'], {
  env: {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    TMPDIR: downloads,
    KELMO_RIG: 'simulated',
    KELMO_PROTECTED_STORE: 'memory',
    KELMO_UPDATER_ENDPOINT: `${fake.url}/api/v1/desktop/update/check?platform=linux&arch=x86_64&currentVersion={{current_version}}&channel=beta`,
    KELMO_UPDATER_PUBKEY: key.pubkey,
    KELMO_UPDATER_LAUNCHER: `record:${launchLog}`,
  },
  stdio: ['ignore', 'pipe', 'inherit'],
});
const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
const address = await new Promise((resolve, reject) => {
  createInterface({ input: child.stdout }).once('line', resolve);
  child.once('exit', (code) => reject(new Error(`kelmo-desktop exited with ${code}`)));
});
const served = /^serving (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})$/.exec(address);
if (!served) {
  console.error(`kelmo-desktop printed no address: ${address}`);
  process.exit(1);
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
});
const prompt = (page) => page.getByTestId('desktopUpdatePrompt');
const title = (page) => prompt(page).locator('h3');
const buttons = async (page) => (await prompt(page).getByRole('button').allTextContents()).join(',');

try {
  const context = await browser.newContext({ locale: 'en-GB', timezoneId: 'Europe/London', viewport: { width: 1220, height: 820 } });
  await context.addInitScript((base) => localStorage.setItem('kelmo_api_base_url', base), fake.url);
  const page = await context.newPage();
  await page.clock.setFixedTime(new Date('2026-05-16T10:00:00Z'));
  page.on('console', (m) => m.type() === 'error' && console.log(`   page: ${m.text()}`));

  // An update offered: the silent check after sign-in shows the prompt.
  const installer = Buffer.from('#!/bin/sh\necho "KELMO 0.0.4 installed"\n');
  const offered = await fake.setDownload({ name: 'kelmo-0.0.4.run', base64: b64(installer), contentType: 'application/octet-stream' });
  await fake.setUpdate({ version: '0.0.4', notes: '  Faster sync.  ', pub_date: '2026-05-16T08:00:00Z', url: offered.url, signature: key.signFile(installer, '0.0.4'), forced: false, minimumSupportedVersion: '0.0.2' });
  await page.goto(served[1]);
  await page.locator('input[name="username"]').fill('operator');
  await page.locator('input[name="password"]').fill('operator-pass');
  await page.locator('form[aria-label="Sign in"] button[type="submit"]').click();
  await page.getByTestId('user-pill').waitFor();
  await prompt(page).waitFor();
  check((await title(page).textContent()) === 'Update 0.0.4 available', 'an offered release shows its title', await title(page).textContent());
  check((await prompt(page).locator('.update-notes').textContent()) === 'Faster sync.', 'the release notes are shown trimmed');
  check((await buttons(page)) === 'Install,Dismiss', 'an offered release can be installed or dismissed', await buttons(page));
  check((await page.getByTestId('measurement-block').count()) === 0, 'an optional update does not block measurements');
  const feedRequests = await fake.requests({ path: '/api/v1/desktop/update/check' });
  const [feedRequest] = feedRequests;
  check(
    feedRequests.length === 1 &&
      feedRequest.headers.authorization?.startsWith('Bearer ') &&
      feedRequest.headers['x-kelmo-client-type'] === 'desktop' &&
      feedRequest.headers['x-kelmo-client-channel'] === 'beta' &&
      feedRequest.query.currentVersion === '0.0.3',
    'the feed is asked once with the session and client headers and the running version',
    JSON.stringify(feedRequest?.query),
  );

  // A tampered download: the signature does not match what arrives, nothing is launched.
  await fake.setDownload({ name: 'kelmo-0.0.4.run', base64: b64(Buffer.concat([installer, Buffer.from('rm -rf ~\n')])) });
  await prompt(page).getByRole('button', { name: 'Install' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid="desktopUpdatePrompt"] h3')?.textContent === 'Update failed');
  const refusal = await page.getByTestId('desktopUpdateError').textContent();
  check(refusal === 'update refused: the update signature does not match the downloaded file', 'a tampered download is refused', refusal);
  check((await buttons(page)) === 'Install,Check again,Dismiss', 'after a failed install the release can be tried again', await buttons(page));
  check(!existsSafe(launchLog), 'a refused download is never handed to the launcher');

  // A forced release: the prompt cannot be dismissed and new measurements are blocked.
  const forcedInstaller = Buffer.from(`#!/bin/sh\necho "KELMO 0.0.5 installed"\n${'#'.repeat(40000)}\n`);
  const forcedDownload = await fake.setDownload({ name: 'kelmo-0.0.5.run', base64: b64(forcedInstaller), chunked: true, chunkSize: 4096, chunkDelayMs: 60 });
  // Served as localhost: another origin than the feed's 127.0.0.1, so the session token must stay behind.
  const otherOrigin = forcedDownload.url.replace('//127.0.0.1:', '//localhost:');
  await fake.setUpdate({ version: '0.0.5', notes: 'Required fix.', url: otherOrigin, signature: key.signFile(forcedInstaller, '0.0.5'), forced: true, minimumSupportedVersion: '0.0.5' });
  await prompt(page).getByRole('button', { name: 'Check again' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid="desktopUpdatePrompt"] h3')?.textContent === 'Required update 0.0.5');
  check(await prompt(page).evaluate((e) => e.classList.contains('is-forced')), 'a forced release marks the prompt as forced');
  check((await buttons(page)) === 'Install', 'a forced, signed release offers Install and no Dismiss', await buttons(page));
  const block = await page.getByTestId('measurement-block').textContent();
  check(block === 'A required desktop update must be installed before starting new measurements.', 'a forced update blocks new measurements', block);
  const record = JSON.parse((await page.evaluate(() => localStorage.getItem('kelmo_desktop_forced_update_policy'))) ?? 'null');
  check(record?.forced === true && record.version === '0.0.5' && record.minimumSupportedVersion === '0.0.5', 'the forced release is cached for the next start', JSON.stringify(record));

  // After a restart of the page with the service failing, the cached forced release still blocks.
  await fake.script({ method: 'GET', path: '/api/v1/desktop/update/check', status: 503, body: { status: 503, message: 'Update feed unavailable' }, times: 0 });
  await page.reload();
  await page.getByTestId('user-pill').waitFor();
  await page.waitForFunction(() => document.querySelector('[data-testid="desktopUpdateError"]')?.textContent?.startsWith('Required update check failed: '));
  const offline = await page.getByTestId('desktopUpdateError').textContent();
  check(offline.includes('Update feed unavailable'), 'a failed check with a cached forced release says why', offline);
  check((await title(page).textContent()) === 'Required update 0.0.5', 'the cached forced release keeps its title', await title(page).textContent());
  check((await buttons(page)) === 'Check again', 'without a checked signature only "Check again" is offered', await buttons(page));
  check((await page.getByTestId('measurement-block').count()) === 1, 'the cached forced release still blocks new measurements');
  await fake.unscript({ path: '/api/v1/desktop/update/check' });

  // A forced release without a signature cannot be installed and leaves the earlier forced record in place.
  const forcedRelease = { version: '0.0.5', notes: 'Required fix.', url: otherOrigin, signature: key.signFile(forcedInstaller, '0.0.5'), forced: true, minimumSupportedVersion: '0.0.5' };
  await fake.setUpdate({ ...forcedRelease, version: '0.0.6', signature: undefined });
  const titled = (text) => page.waitForFunction((t) => document.querySelector('[data-testid="desktopUpdatePrompt"] h3')?.textContent === t, text);
  await prompt(page).getByRole('button', { name: 'Check again' }).click();
  await titled('Required update 0.0.6');
  check((await buttons(page)) === 'Check again', 'a forced release without a signature offers only "Check again"', await buttons(page));
  const kept = JSON.parse((await page.evaluate(() => localStorage.getItem('kelmo_desktop_forced_update_policy'))) ?? 'null');
  check(kept?.version === '0.0.5' && (await page.getByTestId('measurement-block').count()) === 1, 'an unsigned forced release keeps the earlier forced record and its block', JSON.stringify(kept));

  // No release (204) clears the forced record and unblocks measurements.
  await fake.setUpdate(null);
  await prompt(page).getByRole('button', { name: 'Check again' }).click();
  await titled('No update available');
  check((await page.evaluate(() => localStorage.getItem('kelmo_desktop_forced_update_policy'))) === null && (await page.getByTestId('measurement-block').count()) === 0, 'no update offered clears the forced record and unblocks measurements');

  await fake.setUpdate(forcedRelease);
  await prompt(page).getByRole('button', { name: 'Check again' }).click();
  await titled('Required update 0.0.5');
  check((await buttons(page)) === 'Install', 'the signed forced release is offered again', await buttons(page));

  // The forced release withdrawn (204) while the page was away: after a reload the prompt the cached record
  // raised goes once the silent check finds no release.
  await fake.setUpdate(null);
  await fake.clearRequests();
  await page.reload();
  await page.getByTestId('user-pill').waitFor();
  const withdrawnChecked = Date.now();
  while ((await fake.requests({ path: '/api/v1/desktop/update/check' })).length === 0 && Date.now() - withdrawnChecked < patient(10000))
    await new Promise((r) => setTimeout(r, 50));
  await page.waitForFunction(() => localStorage.getItem('kelmo_desktop_forced_update_policy') === null);
  await page.waitForFunction(() => document.querySelector('[data-testid="desktopUpdatePrompt"]') === null, null, { timeout: patient(5000) }).catch(() => {});
  const leftTitle = (await prompt(page).count()) === 0 ? null : await title(page).textContent();
  check(leftTitle === null && (await page.getByTestId('measurement-block').count()) === 0, 'a withdrawn forced release takes the prompt its cached record raised along', String(leftTitle));
  await fake.setUpdate(forcedRelease);
  await page.reload();
  await page.getByTestId('user-pill').waitFor();
  await prompt(page).getByRole('button', { name: 'Install' }).waitFor();

  // Updates switched off for the account: the cached forced release shows after a reload, and "Check again"
  // clears it, lifts the block and shows the answer.
  await fake.setCapabilities({ features: { desktopOtaUpdates: false }, apiVersion: '1', minimumSupportedVersion: '0.0.1' });
  await page.reload();
  await page.getByTestId('user-pill').waitFor();
  await titled('Required update 0.0.5');
  check((await page.getByTestId('measurement-block').count()) === 1, 'the cached forced release blocks after a reload');
  await prompt(page).getByRole('button', { name: 'Check again' }).click();
  await titled('No update available');
  const switchedOff = await page.getByTestId('desktopUpdateError').textContent();
  check(switchedOff === 'Desktop OTA is not enabled for this account yet.', 'the prompt shows the answer', switchedOff);
  check((await page.evaluate(() => localStorage.getItem('kelmo_desktop_forced_update_policy'))) === null && (await page.getByTestId('measurement-block').count()) === 0, 'updates switched off clear the forced record and unblock measurements');
  check((await buttons(page)).includes('Dismiss'), 'the answer can be dismissed', await buttons(page));
  await fake.setCapabilities({ features: { desktopOtaUpdates: true }, apiVersion: '1', minimumSupportedVersion: '0.0.1' });
  await page.reload();
  await page.getByTestId('user-pill').waitFor();
  await prompt(page).getByRole('button', { name: 'Install' }).waitFor();
  check((await title(page).textContent()) === 'Required update 0.0.5' && (await buttons(page)) === 'Install', 'with updates on again the silent check offers the forced release', await buttons(page));

  // The signed install: progress without a known size, then the launcher gets the verified file.
  await fake.clearRequests();
  await prompt(page).getByRole('button', { name: 'Install' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid="desktopUpdatePrompt"] h3')?.textContent === 'Installing update Downloading');
  check(true, 'a download without a length shows "Installing update Downloading"');
  await page.waitForFunction(() => document.querySelector('[data-testid="desktopUpdatePrompt"] h3')?.textContent === 'Update installed', null, { timeout: patient(30000) });
  check(true, 'the prompt says "Update installed"');
  check((await page.evaluate(() => localStorage.getItem('kelmo_desktop_forced_update_policy'))) === null, 'an install clears the cached forced release');
  const end = await Promise.race([exited, new Promise((r) => setTimeout(() => r(null), 10000))]);
  check(end !== null && end.code === 0, 'the application ends after starting the installer', JSON.stringify(end));

  const launched = readFileSync(launchLog, 'utf8').split('\n').filter(Boolean);
  check(launched.length === 1, 'the launcher was called once', JSON.stringify(launched));
  const file = launched[0] ?? '';
  check(file.startsWith(`${downloads}/kelmo-update-`) && file.endsWith('/kelmo-0.0.5.run'), 'the installer lies in a fresh private download folder', file);
  check(existsSafe(file) && readFileSync(file).equals(forcedInstaller), 'the launched file holds exactly the signed bytes');
  check(existsSafe(file) && (statSync(file).mode & 0o777) === 0o700 && (statSync(dirname(file)).mode & 0o777) === 0o700, 'the file and its folder are private (0700)');
  const [downloadRequest] = await fake.requests({ path: '/downloads/kelmo-0.0.5.run' });
  check(downloadRequest !== undefined && downloadRequest.headers.authorization === undefined && downloadRequest.headers['x-kelmo-client-type'] === 'desktop', 'the download from another origin carries no bearer token', JSON.stringify(downloadRequest?.headers));
  await page.screenshot({ path: join(artifacts, 'update.png') });
} finally {
  await browser.close();
  if (child.exitCode === null) child.kill('SIGTERM');
  await fake.close();
  rmSync(home, { recursive: true, force: true });
}

function existsSafe(path) {
  try {
    statSync(path);
    return true;
  } catch {
    return false;
  }
}

console.log(failures === 0 ? 'update browser check passed' : 'update browser check FAILED');
process.exit(failures === 0 ? 0 : 1);
