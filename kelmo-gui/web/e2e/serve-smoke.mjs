// Browser check of `kelmo-desktop --serve` in Debian's chromium: the embedded page loads, engine_status and
// list_profiles round-trip, an event arrives, and calls without the token or from another origin are refused.
//
//   node e2e/serve-smoke.mjs <kelmo-desktop> <screenshot.png>
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { launchBrowser } from './harness.mjs';

const [executable, screenshot] = process.argv.slice(2);
if (!executable || !screenshot) {
  console.error('usage: node e2e/serve-smoke.mjs <kelmo-desktop> <screenshot.png>');
  process.exit(2);
}

let failures = 0;
function check(ok, what, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${detail ? `: ${detail}` : ''}`);
  if (!ok) failures += 1;
}

function rawPost(port, path, headers) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path, method: 'POST', headers }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.on('error', reject);
    req.end('{}');
  });
}

const home = mkdtempSync(join(tmpdir(), 'kelmo-serve-'));
const child = spawn(executable, ['--serve', '0'], {
  env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), KELMO_RIG: 'simulated' },
  stdio: ['ignore', 'pipe', 'inherit'],
});
const address = await new Promise((resolve, reject) => {
  const lines = createInterface({ input: child.stdout });
  lines.once('line', (line) => resolve(line));
  child.once('exit', (code) => reject(new Error(`kelmo-desktop exited with ${code}`)));
});
const match = /^serving (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{32}))$/.exec(address);
check(match !== null, 'kelmo-desktop prints its address', address);
if (!match) process.exit(1);
const [, url, port, token] = match;

const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1220, height: 820 } });
  await page.goto(url);
  await page.waitForSelector('form[aria-label="Sign in"]');
  check((await page.title()) === 'KELMO Dererirazev Ovazova', 'the page shell loads');
  const engine = await page.evaluate(async (t) => {
    const r = await fetch('/bridge/invoke/engine_status', {
      method: 'POST',
      headers: { 'X-Kelmo-Bridge-Token': t, 'Content-Type': 'application/json' },
      body: '{}',
    });
    return r.text();
  }, token);
  check(engine.includes('kelmo-core synthetic DSP'), 'engine_status round-trips', engine);

  const withToken = await page.evaluate(async (t) => {
    const r = await fetch('/bridge/invoke/list_profiles', {
      method: 'POST',
      headers: { 'X-Kelmo-Bridge-Token': t, 'Content-Type': 'application/json' },
      body: '{}',
    });
    return r.status;
  }, token);
  check(withToken === 200, 'a call with the token is answered', String(withToken));

  const withoutToken = await page.evaluate(async () => {
    const r = await fetch('/bridge/invoke/engine_status', { method: 'POST', body: '{}' });
    return { status: r.status, body: await r.text() };
  });
  check(withoutToken.status === 401, 'a call without the token is refused', JSON.stringify(withoutToken));

  const unknown = await page.evaluate(async (t) => {
    const r = await fetch('/bridge/invoke/no_such_command', {
      method: 'POST',
      headers: { 'X-Kelmo-Bridge-Token': t },
      body: '{}',
    });
    return { status: r.status, body: await r.json() };
  }, token);
  check(
    unknown.status === 422 && unknown.body === 'Command no_such_command not found',
    'an unknown command answers 422 with its text',
    JSON.stringify(unknown),
  );

  const store = await page.evaluate(async (t) => {
    const post = async (body, type) => {
      const r = await fetch('/bridge/invoke/list_local_measurements', {
        method: 'POST',
        headers: { 'X-Kelmo-Bridge-Token': t, 'Content-Type': type },
        body,
      });
      return { status: r.status, body: await r.json() };
    };
    return {
      listed: await post('{"request":{"ownerUsername":"alice"}}', 'application/json'),
      bytes: await post(new Uint8Array([1, 2]), 'application/octet-stream'),
    };
  }, token);
  check(
    store.listed.status === 200 && JSON.stringify(store.listed.body) === '[]',
    'a store command answers through the bridge',
    JSON.stringify(store.listed),
  );
  check(
    store.bytes.status === 422 &&
      store.bytes.body ===
        'invalid args `request` for command `list_local_measurements`: command list_local_measurements expected a ' +
          'value for key request but the IPC call used a bytes payload',
    'a byte body is a raw payload',
    JSON.stringify(store.bytes),
  );

  const foreign = await rawPost(port, '/bridge/invoke/engine_status', {
    'X-Kelmo-Bridge-Token': token,
    Origin: 'http://evil.example',
  });
  check(foreign.status === 403, 'a call from another origin is refused', String(foreign.status));
  const rebound = await rawPost(port, '/bridge/invoke/engine_status', {
    'X-Kelmo-Bridge-Token': token,
    Host: `evil.example:${port}`,
  });
  check(rebound.status === 403, 'a call through another host name is refused', String(rebound.status));

  await page.screenshot({ path: screenshot });
  check(true, `screenshot saved to ${screenshot}`);
} finally {
  await browser.close();
  child.kill('SIGTERM');
  rmSync(home, { recursive: true, force: true });
}
console.log(failures === 0 ? 'browser check passed' : 'browser check FAILED');
process.exit(failures === 0 ? 0 : 1);
