// The steps of an absorption estimate's road on the simulated rig that the rooms script and the rooms survey
// (bench/rooms-survey.mjs) share: a batch in a process of its own (`kelmo-desktop --invoke`), its result file
// synced to the local service as the desktop sends it, a job on the service's node, and the artifact's
// one-third-octave bands held against the layer's own normal-incidence absorption (Miki's model on a rigid
// backing, computed here).

import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { eventually, expectEqual, expectTrue } from '../harness.mjs';

// The rig's default floor.
export const absorber = { name: '10 kPa·s/m², 50 mm', resistivity: 10000, thickness: 0.05 };
export const thirds = [200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000];

// The README's first measurement: the 4x4 array at 20 and 200 mm, a sweep from 20 to 5000 Hz, the form's
// other defaults.
export const readmeSettings = { name: "the README's settings", heights: [20, 200], frequencyMinHz: 20, frequencyMaxHz: 5000, stimulusDurationS: 5, postRecordingSilenceS: 1 };
// The form's own sweep and heights.
export const formSettings = { name: "the form's sweep and heights", heights: [20, 50], frequencyMinHz: 80, frequencyMaxHz: 4050, stimulusDurationS: 5, postRecordingSilenceS: 1 };

// Normal-incidence absorption of a porous layer on a rigid backing by Miki's model, at the speed of sound of
// the result file's temperature: Zc/ρc = 1 + 0.070 X^-0.632 − j 0.107 X^-0.632, kc = k (1 + 0.109 X^-0.618 −
// j 0.160 X^-0.618) with X = f/σ, and the surface's ζ = −j (Zc/ρc) cot(kc d).
export function mikiAbsorption(f, layer, temperature) {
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

// Each reported band's error against the layer: its value less the mean of the layer's absorption over the
// artifact's own frequencies in that band, as the artifact's band means are taken.
export function bandErrors(artifact, layer, temperature) {
  const bands = artifact.absorption_est_1_3_oct;
  const errors = new Map();
  bands.freq.forEach((centre, i) => {
    const inside = artifact.freq.filter((f) => f >= centre / 2 ** (1 / 6) && f <= centre * 2 ** (1 / 6));
    const truth = inside.reduce((sum, f) => sum + mikiAbsorption(f, layer, temperature), 0) / inside.length;
    errors.set(centre, bands.values[i] - truth);
  });
  return errors;
}

// One line of the bands: each band's error, "—" where it is withheld.
export function errorsLine(errors) {
  return thirds.map((f) => `${f} ${errors.has(f) ? errors.get(f).toFixed(3) : '—'}`).join(', ');
}

// One batch of the 4x4 array on the simulated rig in its own process, in the world `world` names (the rig's
// settings beside KELMO_RIG and KELMO_SIM_SPEED; an empty one is the default world): the result file's path
// and its temperature.
export async function measure(executable, home, { world = {}, settings, prefix }) {
  const request = {
    profile: '4x4_18mic', serialSuffix: '1607', measurementZMm: settings.heights, archiveDir: 'Rooms', filePrefix: prefix,
    demoIndexStart: 1, demoIndexEnd: 1, repeatsPerPos: 1, systemVolumePercent: 75, stimulusType: 'sweep',
    frequencyMinHz: settings.frequencyMinHz, frequencyMaxHz: settings.frequencyMaxHz, stimulusDurationS: settings.stimulusDurationS,
    postRecordingSilenceS: settings.postRecordingSilenceS, outputRoot: join(home.home, 'runs'), calibrationCacheDir: '',
  };
  // The rig's settings of the caller's environment stay out: the world is only what `world` names.
  const env = Object.fromEntries(Object.entries(process.env).filter(([name]) => !name.startsWith('KELMO_SIM_')));
  const child = spawn(executable, ['--invoke', 'start_measurement_command', JSON.stringify({ request })], {
    env: {
      ...env, HOME: home.home, XDG_DATA_HOME: join(home.home, 'data'), XDG_CONFIG_HOME: join(home.home, 'config'),
      XDG_CACHE_HOME: join(home.home, 'cache'), KELMO_RIG: 'simulated', KELMO_SIM_SPEED: 'instant', ...world,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const code = await new Promise((resolve) => child.once('exit', resolve));
  if (code !== 0) throw new Error(`the batch ${prefix} exited with ${code}: ${stderr}`);
  // The rig says on standard error when it does not know a setting; a world it fell back from is no world.
  expectEqual(stderr.includes('simulated rig:') ? stderr : '', '', `the rig's settings of ${prefix} understood`);
  const report = JSON.parse(stdout);
  expectTrue(report.success && report.savedFiles.length === 1, `one result file: ${stdout}`);
  const file = report.savedFiles[0];
  return { file, temperature: JSON.parse(readFileSync(file, 'utf8')).temperature };
}

// The result file synced as the desktop sends it, into `projectId`: the measurement's id.
export async function sync(service, token, file, projectId) {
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
export async function analyse(service, token, measurementId) {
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
