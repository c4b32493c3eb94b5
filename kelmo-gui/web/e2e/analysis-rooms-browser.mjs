// The whole road of an absorption estimate on the simulated rig, in a free field and in the rig's default
// room, over three porous layers: a batch of the 4x4 array at 20 and 50 mm (`kelmo-desktop --invoke`), its
// result file synced to the local service as the desktop sends it, a job on the service's node, and the
// artifact's one-third-octave bands held against each layer's own normal-incidence absorption (Miki's model
// on a rigid backing, computed here): in the free field every band within 0.05, in the room only what the
// estimate can stand behind. With KELMO_ROOMS=all also what the room should give and does not yet: every band
// from 1.6 to 4 kHz within 0.05, and the result view of a measurement there, its class "NC" and αw missing
// with the withheld bands named.
//
//   node e2e/analysis-rooms-browser.mjs <kelmo-desktop> <kelmo-service> <artifacts-dir>

import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { startLocalService } from './local-service.mjs';
import { eventually, expectEqual, expectTrue, freePort, launchBrowser, newContext, patient, privateHome, runScript, signInWith, startServe } from './harness.mjs';

const [executable, serviceExecutable, artifacts] = process.argv.slice(2);
if (!executable || !serviceExecutable || !artifacts) {
  console.error('usage: node e2e/analysis-rooms-browser.mjs <kelmo-desktop> <kelmo-service> <artifacts-dir>');
  process.exit(2);
}

const layers = [
  { name: '10 kPa·s/m², 50 mm', resistivity: 10000, thickness: 0.05 },
  { name: '30 kPa·s/m², 25 mm', resistivity: 30000, thickness: 0.025 },
  { name: '100 kPa·s/m², 20 mm', resistivity: 100000, thickness: 0.02 },
];
const thirds = [200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000];

// Normal-incidence absorption of a porous layer on a rigid backing by Miki's model, at the speed of sound of
// the result file's temperature: Zc/ρc = 1 + 0.070 X^-0.632 − j 0.107 X^-0.632, kc = k (1 + 0.109 X^-0.618 −
// j 0.160 X^-0.618) with X = f/σ, and the surface's ζ = −j (Zc/ρc) cot(kc d).
function mikiAbsorption(f, layer, temperature) {
  const celsius = temperature > 150 ? temperature - 273.15 : temperature;
  const c = 331.3 * Math.sqrt(1 + celsius / 273.15);
  const x = f / layer.resistivity;
  const a = x ** -0.632;
  const b = x ** -0.618;
  const zc = [1 + 0.07 * a, -0.107 * a];
  const k = (2 * Math.PI * f) / c;
  const kcd = [k * (1 + 0.109 * b) * layer.thickness, -k * 0.16 * b * layer.thickness];
  // cot(u + jv) = (sin 2u − j sinh 2v) / (cosh 2v − cos 2u)
  const [u, v] = kcd;
  const den = Math.cosh(2 * v) - Math.cos(2 * u);
  const cot = [Math.sin(2 * u) / den, -Math.sinh(2 * v) / den];
  // ζ = −j zc cot
  const p = [zc[0] * cot[0] - zc[1] * cot[1], zc[0] * cot[1] + zc[1] * cot[0]];
  const zeta = [p[1], -p[0]];
  const num = (zeta[0] - 1) ** 2 + zeta[1] ** 2;
  const den2 = (zeta[0] + 1) ** 2 + zeta[1] ** 2;
  return 1 - num / den2;
}

// The truth of each reported band: the mean of the layer's absorption over the artifact's own frequencies in
// that band, as the artifact's band means are taken.
function bandTruth(artifact, layer, temperature) {
  const truth = new Map();
  for (const centre of artifact.absorption_est_1_3_oct.freq) {
    const inside = artifact.freq.filter((f) => f >= centre / 2 ** (1 / 6) && f <= centre * 2 ** (1 / 6));
    truth.set(centre, inside.reduce((sum, f) => sum + mikiAbsorption(f, layer, temperature), 0) / inside.length);
  }
  return truth;
}

// One batch on the simulated rig in its own process: the result file's path.
async function measure(room, layer, home) {
  const request = {
    profile: '4x4_18mic', serialSuffix: '1607', measurementZMm: [20, 50], archiveDir: 'Rooms', filePrefix: `${room}-${layer.resistivity}`,
    demoIndexStart: 1, demoIndexEnd: 1, repeatsPerPos: 1, systemVolumePercent: 75, stimulusType: 'sweep',
    // From well below 250 Hz to above 4 kHz: the node's window resolves nothing within 200 Hz of the band's ends.
    frequencyMinHz: 20, frequencyMaxHz: 5000, stimulusDurationS: 1, postRecordingSilenceS: 0.6,
    outputRoot: join(home.home, 'runs'), calibrationCacheDir: '',
  };
  const child = spawn(executable, ['--invoke', 'start_measurement_command', JSON.stringify({ request })], {
    env: {
      ...process.env, HOME: home.home, XDG_DATA_HOME: join(home.home, 'data'), XDG_CONFIG_HOME: join(home.home, 'config'),
      XDG_CACHE_HOME: join(home.home, 'cache'), KELMO_RIG: 'simulated', KELMO_SIM_SPEED: 'instant',
      KELMO_SIM_FLOOR: `absorber:${layer.resistivity}:${layer.thickness}`, KELMO_SIM_TAIL: room === 'free field' ? 'off' : 'on',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const code = await new Promise((resolve) => child.once('exit', resolve));
  if (code !== 0) throw new Error(`the batch (${room}, ${layer.name}) exited with ${code}: ${stderr}`);
  const report = JSON.parse(stdout);
  expectTrue(report.success && report.savedFiles.length === 1, `one result file: ${stdout}`);
  return report.savedFiles[0];
}

// The result file synced as the desktop sends it, into `projectId`: the measurement's id.
async function sync(service, token, file, projectId) {
  const form = new FormData();
  form.append('metadata', JSON.stringify({ clientMeasurementId: basename(file), title: basename(file), projectId }));
  form.append('sourceJson', new Blob([readFileSync(file)], { type: 'application/json' }), basename(file));
  const response = await fetch(`${service.url}/api/v1/desktop/measurements/sync`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form });
  const answer = await response.json();
  expectTrue(response.ok, `synced: ${JSON.stringify(answer)}`);
  return Number(answer.cloudMeasurementId);
}

// A job for the measurement on the local node, queued bare as the batch routes queue theirs: the settled job
// and its artifact, or null when it failed.
async function analyse(service, token, measurementId) {
  const created = await service.call('POST', 'jobs', { jobName: `rooms-${measurementId}`, measurementId, computeServerId: 1, freqMin: 200, freqMax: 4500 }, token);
  expectEqual(created.status, 201, `job created: ${JSON.stringify(created.json)}`);
  const job = await eventually(async () => {
    const current = (await service.call('GET', `jobs/${created.json.id}`, undefined, token)).json;
    return current.status === 'PENDING' || current.status === 'RUNNING' ? null : current;
  }, 'the job to settle', 60000);
  const results = (await service.call('GET', `results?jobId=${job.id}`, undefined, token)).json;
  if (job.status !== 'SUCCEEDED') {
    expectEqual(results.length, 0, `no result of a job that ${job.status}`);
    return { job, artifact: null };
  }
  return { job, artifact: JSON.parse(results[0].artifactJson) };
}

const service = await startLocalService(serviceExecutable);
const home = privateHome('kelmo-analysis-rooms-');
let context = null;
let browser = null;
let serve = null;
const owner = 'operator';
const token = await service.signIn(owner, `${owner}-pass`);
const project = (await service.call('POST', 'projects', { name: 'Rooms' }, token)).json;
const measured = {};
// Each layer's outcome in each room measured: { layer, job, errors (band centre -> error; null when the job
// failed) }.
const outcomes = {};

// Every band of the range the job asks for that the artifact does not report is named with its reason.
function expectWithheldNamed(artifact, errors, layer) {
  const named = new Map((artifact.excluded ?? []).map((band) => [band.freq, band]));
  for (const centre of thirds.filter((f) => f <= 4000 && !errors.has(f))) {
    const band = named.get(centre);
    expectTrue(band && band.reason && band.text, `${layer.name}: the ${centre} Hz band withheld with its reason: ${JSON.stringify(band)}`);
  }
}

const road = (room, check) => ({
  name: `${room}: three layers from the batch to the artifact`,
  async run() {
    for (const layer of layers) {
      const file = await measure(room, layer, home);
      const temperature = JSON.parse(readFileSync(file, 'utf8')).temperature;
      const measurementId = await sync(service, token, file, project.id);
      const { job, artifact } = await analyse(service, token, measurementId);
      outcomes[room] = [...(outcomes[room] ?? []), { layer, job, errors: null }];
      if (!artifact) {
        console.log(`     ${room}, ${layer.name}: ${job.status} after ${job.attempts} attempt(s): ${job.lastError}`);
        check(null, layer, job);
        continue;
      }
      expectTrue(artifact.room?.kept_out, `the room kept out: ${JSON.stringify(artifact.room)}`);
      const truth = bandTruth(artifact, layer, temperature);
      const bands = artifact.absorption_est_1_3_oct;
      const errors = new Map(bands.freq.map((centre, i) => [centre, bands.values[i] - truth.get(centre)]));
      outcomes[room].at(-1).errors = errors;
      console.log(`     ${room}, ${layer.name}: ${thirds.map((f) => `${f} ${errors.has(f) ? errors.get(f).toFixed(3) : '—'}`).join(', ')}`);
      console.log(`       withheld: ${(artifact.excluded ?? []).map((b) => `${b.freq} (${b.reason})`).join(', ') || 'none'}`);
      expectWithheldNamed(artifact, errors, layer);
      check(errors, layer, job);
      measured[room] = measured[room] ?? measurementId;
    }
  },
});

// The free field must give every band; a job there that failed is a fault.
const reported = (check) => (errors, layer, job) => {
  expectTrue(errors, `${layer.name}: the job succeeded (${job.status}: ${job.lastError})`);
  check(errors, layer);
};

const cases = [
  road(
    'free field',
    reported((errors, layer) => {
      for (const centre of thirds.filter((f) => f >= 250 && f <= 4000)) {
        expectTrue(errors.has(centre), `${layer.name}: the ${centre} Hz band reported in a free field`);
        expectTrue(Math.abs(errors.get(centre)) <= 0.05, `${layer.name}: the ${centre} Hz band within 0.05 (${errors.get(centre)})`);
      }
    }),
  ),
  // What the room's job gives must be what it can stand behind: every band it reports within 0.1, the rest
  // named with their reasons, or, with none left, a failure after its first run (the same file gives the same
  // answer) that says why.
  road('the default room', (errors, layer, job) => {
    if (!errors) {
      expectEqual(job.status, 'FAILED', `${layer.name}: the job's end`);
      expectEqual(job.attempts, 1, `${layer.name}: the attempts of a job its data fail`);
      expectTrue(/^No band from \d+ to \d+ Hz could be estimated reliably: /.test(job.lastError ?? ''), `${layer.name}: the reason (${job.lastError})`);
      return;
    }
    for (const [centre, error] of errors) expectTrue(Math.abs(error) <= 0.1, `${layer.name}: the reported ${centre} Hz band within 0.1 (${error})`);
  }),
];

// What the room should give and does not yet (KELMO_ROOMS=all): every band from 1.6 to 4 kHz reported within
// 0.05 for each layer, and the result view of a measurement there.
const asked = [
  {
    name: 'the default room: every band from 1.6 to 4 kHz reported within 0.05',
    async run() {
      expectEqual(outcomes['the default room']?.length, layers.length, 'each layer measured in the room');
      for (const { layer, job, errors } of outcomes['the default room']) {
        expectTrue(errors, `${layer.name}: the job succeeded (${job.status}: ${job.lastError})`);
        for (const centre of [1600, 2000, 2500, 3150, 4000]) {
          expectTrue(errors.has(centre), `${layer.name}: the ${centre} Hz band reported in the room`);
          expectTrue(Math.abs(errors.get(centre)) <= 0.05, `${layer.name}: the ${centre} Hz band within 0.05 (${errors.get(centre)})`);
        }
      }
    },
  },
  {
    name: 'a measurement in the room shows "NC" with αw missing and its withheld bands named',
    async run(scope) {
      expectTrue(measured['the default room'], 'a measurement in the room with a result to show');
      serve = await startServe(executable, home.home, await freePort(), { KELMO_SERVICE_URL: service.url });
      browser = await launchBrowser();
      context = await newContext(browser, service.url);
      const page = await context.newPage();
      scope.page = page;
      await page.goto(serve.url, { timeout: patient(30000) });
      await signInWith(page, { username: owner });
      await page.getByTestId('user-pill').waitFor({ timeout: patient(30000) });
      await page.getByRole('button', { name: 'Analysis', exact: true }).first().click();
      const analysis = page.locator('section[data-tab="analysis"]');
      const row = analysis.locator(`li[data-measurement-id="${measured['the default room']}"] > button`);
      const folder = analysis.getByRole('button', { name: /^Rooms/ }).first();
      await eventually(async () => (await row.count()) > 0 || (await folder.count()) > 0, 'the measurement list', 60000);
      if ((await row.count()) === 0 && (await folder.getAttribute('aria-expanded')) === 'false') await folder.click();
      await row.click();
      const sidebar = analysis.getByTestId('result-sidebar');
      await sidebar.waitFor({ timeout: patient(60000) });
      expectEqual(await analysis.getByTestId('result-class').locator('strong').innerText(), 'NC', 'the class');
      expectEqual(await analysis.getByTestId('result-alpha-w').locator('dd').first().innerText(), '—', 'αw');
      const note = await analysis.getByTestId('result-alpha-w-note').innerText();
      expectTrue(/^Withheld: \d+ Hz/.test(note), `the withheld bands named: ${note}`);
      console.log(`     ${note}`);
    },
  },
];

await runScript('analysis in rooms on the local service', process.env.KELMO_ROOMS === 'all' ? [...cases, ...asked] : cases, artifacts, [
  () => context?.close(),
  () => browser?.close(),
  () => serve?.stop(),
  () => service.close(),
  () => home.remove(),
]);
