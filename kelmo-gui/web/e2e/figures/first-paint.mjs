// A load figure, not a test: how long a fresh page takes from navigation to the sign-in view's password
// field, served by `kelmo-desktop --serve` and, side by side in the same run, by a plain file server that
// sends the same built files as they are (a page without a desktop, which asks the desktop nothing). A third
// series is --serve again with the desktop's answers to the service address and the stored session's reads
// held back (`KELMO_SLOW_BRIDGE_MS`, default 400 ms each), as a slow keyring holds them: the form should
// not wait for them. Prints the median of the runs of each and the ratios to the plain server.
//
//   node e2e/figures/first-paint.mjs <kelmo-desktop> <web-dist folder> [runs]

import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { launchBrowser, privateHome, startServe } from '../harness.mjs';

const [executable, dist, runsText = '5'] = process.argv.slice(2);
if (!executable || !dist) {
  console.error('usage: node e2e/figures/first-paint.mjs <kelmo-desktop> <web-dist folder> [runs]');
  process.exit(2);
}
const runs = Number(runsText);

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };

function startPlainServer() {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const file = join(dist, normalize(path === '/' ? '/index.html' : path));
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      const body = await readFile(join(dist, 'index.html'));
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(body);
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const slowBridgeMs = Number(process.env.KELMO_SLOW_BRIDGE_MS ?? '400');

async function timeToSignIn(browser, url, { slowBridge = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 1220, height: 820 } });
  const page = await context.newPage();
  if (slowBridge)
    await page.route(/\/bridge\/invoke\/(service_address|protected_store_get)$/, async (route) => {
      await new Promise((resolve) => setTimeout(resolve, slowBridgeMs));
      await route.continue();
    });
  const started = Date.now();
  await page.goto(url);
  await page.getByLabel('Password', { exact: true }).waitFor({ timeout: 30000 });
  const ms = Date.now() - started;
  await context.close();
  return ms;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const home = privateHome('kelmo-first-paint-');
const serve = await startServe(executable, home.home, 0);
const plain = await startPlainServer();
const browser = await launchBrowser();
try {
  const served = [];
  const direct = [];
  const held = [];
  for (let i = 0; i < runs; i += 1) {
    served.push(await timeToSignIn(browser, serve.url));
    direct.push(await timeToSignIn(browser, `http://127.0.0.1:${plain.address().port}/`));
    held.push(await timeToSignIn(browser, serve.url, { slowBridge: true }));
  }
  const [a, b, c] = [median(served), median(direct), median(held)];
  console.log(`sign-in view over --serve: ${a} ms (runs ${served.join(', ')})`);
  console.log(`sign-in view from a plain file server: ${b} ms (runs ${direct.join(', ')})`);
  console.log(`sign-in view over --serve, the desktop's answers ${slowBridgeMs} ms late: ${c} ms (runs ${held.join(', ')})`);
  console.log(`ratio: ${(a / b).toFixed(2)}x; with the late answers ${(c / b).toFixed(2)}x`);
} finally {
  await browser.close();
  plain.close();
  await serve.stop();
  home.remove();
}
