// The whole road of an absorption estimate on the simulated rig (the steps of `analysis-rooms/road.mjs`):
// batches of the 4x4 array, their result files synced to the local service, jobs on the service's node, and
// the artifacts' one-third-octave bands held against each porous layer's own normal-incidence absorption.
//
// - A free field over three layers: every band within 0.05.
// - A hard room over three layers, the loudspeaker low and far (1.13 m from the array at 16°): only what the
//   estimate can stand behind comes out.
// - The default world, the README's first measurement in the browser: signed in, measured, synced by
//   dragging, "Start analysis" on the local node, and the result's class and αw, with every band from 1.25
//   to 4 kHz within 0.05 of the default floor's absorption.
// With KELMO_ROOMS=all also what the hard room should give and does not yet: every band from 1.6 to 4 kHz
// within 0.05.
//
//   node e2e/analysis-rooms-browser.mjs <kelmo-desktop> <kelmo-service> <artifacts-dir>

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { absorber, analyse, bandErrors, errorsLine, measure, readmeSettings, sync, thirds } from './analysis-rooms/road.mjs';
import { startLocalService } from './local-service.mjs';
import { bridgeAnswer, dragOnto, eventually, expectEqual, expectTrue, freePort, launchBrowser, newContext, patient, poolBatch, privateHome, runScript, signInWith, startServe } from './harness.mjs';

const [executable, serviceExecutable, artifacts] = process.argv.slice(2);
if (!executable || !serviceExecutable || !artifacts) {
  console.error('usage: node e2e/analysis-rooms-browser.mjs <kelmo-desktop> <kelmo-service> <artifacts-dir>');
  process.exit(2);
}

const layers = [
  absorber,
  { name: '30 kPa·s/m², 25 mm', resistivity: 30000, thickness: 0.025 },
  { name: '100 kPa·s/m², 20 mm', resistivity: 100000, thickness: 0.02 },
];
// The batches of the layers' roads: short sweeps, heights 20 and 50 mm, from well below 250 Hz to above
// 4 kHz (the node's window resolves nothing within 200 Hz of the band's ends).
const layerSettings = { heights: [20, 50], frequencyMinHz: 20, frequencyMaxHz: 5000, stimulusDurationS: 1, postRecordingSilenceS: 0.6 };
// The rig's settings that make a world; the default world sets none of them.
const defaultWorld = { KELMO_SIM_FLOOR: '', KELMO_SIM_SOURCE: '', KELMO_SIM_TAIL: '', KELMO_SIM_ROOM_SEED: '' };
const lowLoudspeaker = '0.9:0.6:0.35';

const service = await startLocalService(serviceExecutable);
const home = privateHome('kelmo-analysis-rooms-');
let context = null;
let browser = null;
let serve = null;
const owner = 'operator';
const token = await service.signIn(owner, `${owner}-pass`);
const project = (await service.call('POST', 'projects', { name: 'Rooms' }, token)).json;
// Each layer's outcome in each room measured: { layer, job, errors (band centre -> error; null when the job
// failed) }.
const outcomes = {};

// Every band up to 4 kHz that the artifact does not report is named with its reason.
function expectWithheldNamed(artifact, errors, what) {
  const named = new Map((artifact.excluded ?? []).map((band) => [band.freq, band]));
  for (const centre of thirds.filter((f) => f <= 4000 && !errors.has(f))) {
    const band = named.get(centre);
    expectTrue(band && band.reason && band.text, `${what}: the ${centre} Hz band withheld with its reason: ${JSON.stringify(band)}`);
  }
}

function logBands(what, errors, artifact) {
  console.log(`     ${what}: ${errorsLine(errors)}`);
  console.log(`       withheld: ${(artifact.excluded ?? []).map((b) => `${b.freq} (${b.reason})`).join(', ') || 'none'}`);
}

const road = (room, world, check) => ({
  name: `${room}: three layers from the batch to the artifact`,
  async run() {
    for (const layer of layers) {
      const layerWorld = { ...world, KELMO_SIM_FLOOR: `absorber:${layer.resistivity}:${layer.thickness}` };
      const { file, temperature } = await measure(executable, home, { world: layerWorld, settings: layerSettings, prefix: `${room}-${layer.resistivity}` });
      const measurementId = await sync(service, token, file, project.id);
      const { job, artifact } = await analyse(service, token, measurementId);
      outcomes[room] = [...(outcomes[room] ?? []), { layer, job, errors: null }];
      if (!artifact) {
        console.log(`     ${room}, ${layer.name}: ${job.status} after ${job.attempts} attempt(s): ${job.lastError}`);
        check(null, layer, job);
        continue;
      }
      expectTrue(artifact.room?.kept_out, `the room kept out: ${JSON.stringify(artifact.room)}`);
      const errors = bandErrors(artifact, layer, temperature);
      outcomes[room].at(-1).errors = errors;
      logBands(`${room}, ${layer.name}`, errors, artifact);
      expectWithheldNamed(artifact, errors, layer.name);
      check(errors, layer, job);
    }
  },
});

// The free field must give every band; a job there that failed is a fault.
const reported = (check) => (errors, layer, job) => {
  expectTrue(errors, `${layer.name}: the job succeeded (${job.status}: ${job.lastError})`);
  check(errors, layer);
};

// The octaves the class and αw are rated from, each as its one-third-octave bands.
const ratedOctaves = [[200, 250, 315], [400, 500, 630], [800, 1000, 1250], [1600, 2000, 2500]];

const text = async (locator) => ((await locator.count()) > 0 ? (await locator.first().innerText()).trim() : '');

const cases = [
  road(
    'free field',
    { KELMO_SIM_TAIL: 'off' },
    reported((errors, layer) => {
      for (const centre of thirds.filter((f) => f >= 250 && f <= 4000)) {
        expectTrue(errors.has(centre), `${layer.name}: the ${centre} Hz band reported in a free field`);
        expectTrue(Math.abs(errors.get(centre)) <= 0.05, `${layer.name}: the ${centre} Hz band within 0.05 (${errors.get(centre)})`);
      }
    }),
  ),
  // What the hard room's job gives must be what it can stand behind: every band it reports within 0.1, the
  // rest named with their reasons, or, with none left, a failure after its first run (the same file gives the
  // same answer) that says why.
  road('the hard room', { KELMO_SIM_SOURCE: lowLoudspeaker, KELMO_SIM_TAIL: 'on' }, (errors, layer, job) => {
    if (!errors) {
      expectEqual(job.status, 'FAILED', `${layer.name}: the job's end`);
      expectEqual(job.attempts, 1, `${layer.name}: the attempts of a job its data fail`);
      // Either every band was too uncertain, or the fit put the loudspeaker where the measurement does not.
      const reason = /^(No band from \d+ to \d+ Hz could be estimated reliably|The loudspeaker's position could not be found from the measurement): /;
      expectTrue(reason.test(job.lastError ?? ''), `${layer.name}: the reason (${job.lastError})`);
      return;
    }
    for (const [centre, error] of errors) expectTrue(Math.abs(error) <= 0.1, `${layer.name}: the reported ${centre} Hz band within 0.1 (${error})`);
  }),
  {
    name: "the default world: the README's first measurement gives 1.25 to 4 kHz within 0.05 and its class",
    async run(scope) {
      serve = await startServe(executable, home.home, await freePort(), { ...defaultWorld, KELMO_SERVICE_URL: service.url });
      const [record] = await poolBatch(serve, {
        owner, outputRoot: join(home.home, 'runs'), archiveDir: 'First', prefix: 'First', profile: '4x4_18mic', heights: readmeSettings.heights,
        durationS: readmeSettings.stimulusDurationS, silenceS: readmeSettings.postRecordingSilenceS,
        frequencyMinHz: readmeSettings.frequencyMinHz, frequencyMaxHz: readmeSettings.frequencyMaxHz, volumePercent: 75,
      });
      const first = (await service.call('POST', 'projects', { name: 'First' }, token)).json;
      browser = await launchBrowser();
      context = await newContext(browser, service.url);
      const page = await context.newPage();
      scope.page = page;
      await page.goto(serve.url, { timeout: patient(30000) });
      await signInWith(page, { username: owner });
      await page.getByTestId('user-pill').waitFor({ timeout: patient(30000) });

      const measurementTab = page.locator('section[data-tab="measurement"]');
      const entry = measurementTab.getByRole('region', { name: 'Measurement pool' }).getByRole('button', { name: `Measurement result ${record.displayName}`, exact: true });
      await entry.waitFor({ timeout: patient(60000) });
      const organizer = measurementTab.getByRole('complementary', { name: 'Measurements' });
      await dragOnto(page, entry, organizer.locator(`li.tree-project[data-project-id="${first.id}"]`));
      const pool = () => bridgeAnswer(serve, 'list_local_measurements', { request: { ownerUsername: owner } });
      const uploaded = await eventually(async () => (await pool()).find((r) => r.jsonPath === record.jsonPath && r.uploadStatus === 'uploaded'), 'the entry uploaded', 60000);
      const measurementId = Number(uploaded.cloudMeasurementId);

      await page.getByRole('button', { name: 'Analysis', exact: true }).first().click();
      const analysis = page.locator('section[data-tab="analysis"]');
      const row = analysis.locator(`li[data-measurement-id="${measurementId}"] > button`);
      const folder = analysis.getByRole('button', { name: /^First/ }).first();
      await eventually(async () => (await row.count()) > 0 || (await folder.count()) > 0, 'the measurement list', 60000);
      if ((await row.count()) === 0 && (await folder.getAttribute('aria-expanded')) === 'false') await folder.click();
      await row.click();
      await eventually(async () => (await text(page.getByTestId('analysis-title'))) === record.displayName, 'the measurement selected', 60000);
      const nodePicker = page.getByTestId('analysis-hero').getByLabel('Node');
      await eventually(async () => (await nodePicker.innerText()).includes('local-cpu'), 'the local node offered', 60000);
      const start = page.getByTestId('analysis-hero').getByRole('button', { name: 'Start analysis' });
      await eventually(() => start.isEnabled(), 'Start analysis enabled', 60000);
      await start.click();
      await eventually(async () => (await text(page.getByTestId('bubble-title'))) === 'Ready', 'the bubble to say Ready', 300000);

      const jobs = (await service.call('GET', 'jobs', undefined, token)).json.filter((job) => job.measurementId === measurementId);
      expectEqual(jobs.map((job) => job.status), ['SUCCEEDED'], 'the job on the service');
      const [result] = (await service.call('GET', `results?jobId=${jobs[0].id}`, undefined, token)).json;
      const artifact = JSON.parse(result.artifactJson);
      const errors = bandErrors(artifact, absorber, JSON.parse(readFileSync(record.jsonPath, 'utf8')).temperature);
      logBands('the default world', errors, artifact);
      for (const centre of [1250, 1600, 2000, 2500, 3150, 4000]) {
        expectTrue(errors.has(centre), `the ${centre} Hz band reported`);
        expectTrue(Math.abs(errors.get(centre)) <= 0.05, `the ${centre} Hz band within 0.05 (${errors.get(centre)})`);
      }
      for (const [centre, error] of errors) expectTrue(Math.abs(error) <= 0.1, `the reported ${centre} Hz band within 0.1 (${error})`);
      expectWithheldNamed(artifact, errors, 'the default world');

      // The class and αw by the rules: an octave from 250 Hz to 2 kHz with a band missing makes "NC", αw
      // missing and the withheld bands named; all of them there make a class and αw.
      const sidebar = analysis.getByTestId('result-sidebar');
      await sidebar.waitFor({ timeout: patient(60000) });
      const grade = await analysis.getByTestId('result-class').locator('strong').innerText();
      const alphaW = await analysis.getByTestId('result-alpha-w').locator('dd').first().innerText();
      const whole = ratedOctaves.every((octave) => octave.every((centre) => errors.has(centre)));
      if (whole) {
        expectTrue(/^[A-E]$/.test(grade), `an absorption class (${grade})`);
        expectTrue(/^[01]\.\d\d( \([LMH]+\))?$/.test(alphaW), `a weighted absorption (${alphaW})`);
      } else {
        expectEqual(grade, 'NC', 'the class with an octave missing');
        expectEqual(alphaW, '—', 'αw with an octave missing');
        const note = await analysis.getByTestId('result-alpha-w-note').innerText();
        expectTrue(/^Withheld: \d+ Hz/.test(note), `the withheld bands named: ${note}`);
      }
      console.log(`     class ${grade}, αw ${alphaW}`);
    },
  },
];

// What the hard room should give and does not yet (KELMO_ROOMS=all): every band from 1.6 to 4 kHz reported
// within 0.05 for each layer.
const asked = [
  {
    name: 'the hard room: every band from 1.6 to 4 kHz reported within 0.05',
    async run() {
      expectEqual(outcomes['the hard room']?.length, layers.length, 'each layer measured in the room');
      for (const { layer, job, errors } of outcomes['the hard room']) {
        expectTrue(errors, `${layer.name}: the job succeeded (${job.status}: ${job.lastError})`);
        for (const centre of [1600, 2000, 2500, 3150, 4000]) {
          expectTrue(errors.has(centre), `${layer.name}: the ${centre} Hz band reported in the room`);
          expectTrue(Math.abs(errors.get(centre)) <= 0.05, `${layer.name}: the ${centre} Hz band within 0.05 (${errors.get(centre)})`);
        }
      }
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
