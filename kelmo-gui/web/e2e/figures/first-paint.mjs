// A load figure, not a test: how long a fresh page takes from navigation to the sign-in view's password
// field, served by `kelmo-desktop --serve` and, side by side in the same run, by a plain file server that
// sends the same built files as they are (a page without a desktop, which asks the desktop nothing). A third
// series is --serve again with the desktop's answers to the service address and the stored session's reads
// held back (`KELMO_SLOW_BRIDGE_MS`, default 400 ms each), as a slow keyring holds them: the form should
// not wait for them. A fourth is the floor: a minimal form (a page of a few lines with the same fields,
// no script) from the plain server. Prints the median of the runs of each, time to the password field and
// to the first contentful paint, and the ratios to the plain server and to the minimal form. Last, figures
// that no load moves: the JavaScript the page over --serve has parsed when the form shows, and how much of
// it has run.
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

// The floor: what a browser needs to paint a sign-in form with nothing behind it.
const minimalForm = `<!doctype html>
<html lang="en"><head><meta charset="UTF-8" /><title>Sign in</title></head>
<body><form><h1>Sign in</h1><label>Username <input name="username" /></label>
<label>Password <input name="password" type="password" /></label><button>Sign in</button></form></body></html>`;

function startPlainServer() {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/minimal-form.html') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(minimalForm);
      return;
    }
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
  const paint = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const entry = () => performance.getEntriesByName('first-contentful-paint')[0];
        if (entry()) return resolve(Math.round(entry().startTime));
        new PerformanceObserver(() => entry() && resolve(Math.round(entry().startTime))).observe({ type: 'paint', buffered: true });
      }),
  );
  await context.close();
  return { ms, paint };
}

// The bytes of each script that ran: V8's block ranges, outer before inner, each marking its span run or not.
function ranBytes(entry) {
  const ran = new Uint8Array(entry.source.length);
  for (const fn of entry.functions) for (const range of fn.ranges) ran.fill(range.count > 0 ? 1 : 0, range.startOffset, range.endOffset);
  return ran.reduce((sum, byte) => sum + byte, 0);
}

async function scriptsAtSignIn(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1220, height: 820 } });
  const page = await context.newPage();
  await page.coverage.startJSCoverage({ resetOnNavigation: false });
  await page.goto(url);
  await page.getByLabel('Password', { exact: true }).waitFor({ timeout: 30000 });
  const entries = (await page.coverage.stopJSCoverage()).filter((entry) => entry.url.startsWith('http'));
  await context.close();
  const parsed = entries.reduce((sum, entry) => sum + entry.source.length, 0);
  const ran = entries.reduce((sum, entry) => sum + ranBytes(entry), 0);
  return { parsed, ran, files: entries.map((entry) => new URL(entry.url).pathname.replace('/assets/', '')) };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
// The median of each measure of a series and its runs.
function summary(series) {
  const field = (name) => series.map((run) => run[name]);
  return { ms: median(field('ms')), paint: median(field('paint')), runs: field('ms').join(', '), paints: field('paint').join(', ') };
}

const home = privateHome('kelmo-first-paint-');
const serve = await startServe(executable, home.home, 0);
const plain = await startPlainServer();
const browser = await launchBrowser();
try {
  const served = [];
  const direct = [];
  const held = [];
  const floor = [];
  const plainUrl = `http://127.0.0.1:${plain.address().port}`;
  for (let i = 0; i < runs; i += 1) {
    served.push(await timeToSignIn(browser, serve.url));
    direct.push(await timeToSignIn(browser, `${plainUrl}/`));
    held.push(await timeToSignIn(browser, serve.url, { slowBridge: true }));
    floor.push(await timeToSignIn(browser, `${plainUrl}/minimal-form.html`));
  }
  const [a, b, c, d] = [served, direct, held, floor].map(summary);
  const line = (what, x) => console.log(`${what}: ${x.ms} ms, first contentful paint ${x.paint} ms (runs ${x.runs}; paints ${x.paints})`);
  line('sign-in view over --serve', a);
  line('sign-in view from a plain file server', b);
  line(`sign-in view over --serve, the desktop's answers ${slowBridgeMs} ms late`, c);
  line('a minimal form from the plain file server', d);
  console.log(`ratio to the plain server: ${(a.ms / b.ms).toFixed(2)}x; with the late answers ${(c.ms / b.ms).toFixed(2)}x`);
  console.log(`ratio to the minimal form: ${(a.ms / d.ms).toFixed(2)}x, first contentful paint ${(a.paint / d.paint).toFixed(2)}x`);
  const scripts = await scriptsAtSignIn(browser, serve.url);
  console.log(
    `JavaScript parsed when the form shows over --serve: ${(scripts.parsed / 1000).toFixed(0)} kB (${scripts.files.join(', ')}), ` +
      `of which ${((100 * scripts.ran) / scripts.parsed).toFixed(0)} % ran`,
  );
} finally {
  await browser.close();
  plain.close();
  await serve.stop();
  home.remove();
}
