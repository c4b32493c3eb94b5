// A load figure, not a test: how long the measurement pool's inspection viewer takes from listing an entry
// to drawing the first trace of its preview, for a preview of about 50 MB and one of about 99 MB (the 4x4
// array's 18 channels, two heights, a 3 s and a 6 s capture), beside the floor measured in the same page
// and run: a plain worker that fetches the same file from the same file route and parses it. Also the
// longest task on the page's thread while the viewer loads. Each binary given runs against the same
// preview files, in turns, so two builds can be compared in one run.
//
//   node e2e/figures/preview-load.mjs <kelmo-desktop> [<another kelmo-desktop> ...]
//   (PREVIEW_RUNS runs of each, 5 by default)

import { statSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeCloud } from '../fake-cloud/server.mjs';
import {
  bridgeAnswer, eventually, freePort, launchBrowser, longestTask, newContext, patient, poolBatch, privateHome,
  signInWith, startServe, watchLongTasks,
} from '../harness.mjs';

const executables = process.argv.slice(2);
if (executables.length === 0) {
  console.error('usage: node e2e/figures/preview-load.mjs <kelmo-desktop> [<another kelmo-desktop> ...]');
  process.exit(2);
}
const runs = Number(process.env.PREVIEW_RUNS ?? '5');
const owner = 'operator';
// Stimulus and silence of each capture; the capture's length sets the preview's size.
const sizes = [
  { label: '3 s captures', durationS: 1.98, silenceS: 1.02 },
  { label: '6 s captures', durationS: 3.96, silenceS: 2.04 },
];

// Fetches and parses the file in a worker of its own: the least any viewer in this page could take.
const floorSource = `
  self.onmessage = async (event) => {
    const response = await fetch(event.data.url, event.data.init);
    const value = JSON.parse(await response.text());
    self.postMessage({ status: response.status, runs: value.runs.length });
  };
  self.postMessage('ready');
`;

async function floorMs(page, serve, path) {
  const url = `${serve.origin}/bridge/file?path=${encodeURIComponent(path)}`;
  const { ms, status } = await page.evaluate(async ({ source, url, token }) => {
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    const next = () => new Promise((resolve) => (worker.onmessage = (event) => resolve(event.data)));
    await next();
    const started = performance.now();
    const answered = next();
    worker.postMessage({ url, init: { headers: { 'X-Kelmo-Bridge-Token': token } } });
    const { status } = await answered;
    const ms = performance.now() - started;
    worker.terminate();
    return { ms, status };
  }, { source: floorSource, url, token: serve.token });
  if (status !== 200) throw new Error(`the file route answered ${status} for ${path}`);
  return ms;
}

// The viewer's own marks: the load's start (the entry is listed) and its first trace on the canvas.
async function viewerMs(page) {
  const marks = await eventually(() => page.evaluate(() => {
    const load = performance.getEntriesByName('kelmo-preview-load').at(-1);
    const drawn = load && performance.getEntriesByName('kelmo-preview-drawn').find((m) => m.startTime >= load.startTime);
    return drawn ? { from: load.startTime, to: drawn.startTime } : null;
  }), 'the first trace of the preview', 120000);
  // The page's longest task from its start to the first trace, beside the one while loading: the sign-in
  // and the workspace's first drawing come before the load and are no part of it.
  return { ms: marks.to - marks.from, longest: await longestTask(page, marks.from, marks.to), page: await longestTask(page, 0, marks.to) };
}

// One fresh page signed in at `serve` (and out again at the end), whose pool lists only the entry of
// `path`; the floor is taken before the sign-in or after the first trace, in turns, so that neither always
// goes first.
async function oneRun(browser, fake, serve, path, floorFirst) {
  const context = await newContext(browser, fake.url, { fixedClock: false });
  await watchLongTasks(context);
  try {
    const page = await context.newPage();
    await page.goto(serve.url);
    await page.getByLabel('Username').waitFor({ timeout: patient(30000) });
    const early = floorFirst ? await floorMs(page, serve, path) : null;
    await signInWith(page);
    const viewer = await viewerMs(page);
    const floor = early ?? (await floorMs(page, serve, path));
    // The desktop process keeps the session for the next page; the next run starts signed out.
    await page.getByRole('button', { name: 'Log out' }).click();
    await page.getByLabel('Username').waitFor({ timeout: patient(30000) });
    return { ...viewer, floor };
  } finally {
    await context.close();
  }
}

async function showOnly(serve, record) {
  const listed = await bridgeAnswer(serve, 'list_local_measurements', { request: { ownerUsername: owner } });
  const paths = listed.map((r) => r.jsonPath);
  if (paths.length > 0) await bridgeAnswer(serve, 'delete_local_measurements', { request: { ownerUsername: owner, paths } });
  await bridgeAnswer(serve, 'import_local_measurement_path', {
    request: { ownerUsername: owner, path: record.jsonPath, displayName: record.displayName, inspectionFile: record.inspectionFile },
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const round = (ms) => Math.round(ms);

const fake = await startFakeCloud();
const home = privateHome('kelmo-preview-load-');
const servers = [];
const browser = await launchBrowser();
try {
  for (const executable of executables) {
    const serveHome = privateHome('kelmo-preview-load-serve-');
    servers.push({ executable, home: serveHome, serve: await startServe(executable, serveHome.home, await freePort()) });
  }
  // The previews are written once, by the first binary's simulated rig, and listed in every binary's pool.
  const records = [];
  for (const [i, size] of sizes.entries()) {
    const [record] = await poolBatch(servers[0].serve, {
      owner, outputRoot: join(home.home, 'runs'), archiveDir: `Load${i}`, prefix: `Load${i}`, profile: '4x4_18mic', ...size,
    });
    records.push({ ...record, megabytes: statSync(record.inspectionFile).size / 1e6 });
  }
  const results = servers.map(() => sizes.map(() => []));
  for (const [s, record] of records.entries()) {
    for (const { serve } of servers) await showOnly(serve, record);
    for (let run = 0; run < runs; run += 1)
      for (const [b, { serve }] of servers.entries())
        results[b][s].push(await oneRun(browser, fake, serve, record.inspectionFile, run % 2 === 1));
  }
  console.log(`load average at the end: ${(await import('node:os')).loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  for (const [b, { executable }] of servers.entries()) {
    console.log(executable);
    for (const [s, record] of records.entries()) {
      const all = results[b][s];
      const viewer = median(all.map((r) => r.ms));
      const floor = median(all.map((r) => r.floor));
      const ratios = all.map((r) => r.ms / r.floor).sort((x, y) => x - y);
      console.log(`  ${record.megabytes.toFixed(1)} MB preview (${sizes[s].label}), median of ${runs}: listed to first trace ${round(viewer)} ms, ` +
        `fetch-and-parse floor ${round(floor)} ms, ratio ${(viewer / floor).toFixed(2)}x (runs ${ratios.map((r) => r.toFixed(2)).join(', ')}); ` +
        `longest main-thread task while loading ${round(median(all.map((r) => r.longest)))} ms (at most ${round(Math.max(...all.map((r) => r.longest)))} ms; ` +
        `from the page's start ${round(median(all.map((r) => r.page)))} ms)`);
      console.log(`    runs: ${all.map((r) => `${round(r.ms)}/${round(r.floor)}/${round(r.longest)}`).join(', ')} (viewer/floor/longest task, ms)`);
    }
  }
} finally {
  await browser.close();
  for (const { serve, home: serveHome } of servers) {
    await serve.stop();
    serveHome.remove();
  }
  await fake.close();
  home.remove();
}
