// What the rig's default world gives over ten of its rooms: the README's first measurement and the form's
// sweep and heights, each batched on the simulated rig, synced to a local service and fitted on its node,
// every band held against the default floor's own absorption. Not a test: it prints, per room and setting,
// each band's error (— where withheld), the job's end and the withheld bands' reasons, then the summary.
//
//   node bench/rooms-survey.mjs <kelmo-desktop> <kelmo-service> [KELMO_SIM_...=value ...]
//
// The arguments after the executables name the world (for example KELMO_SIM_SOURCE=0.9:0.6:0.35); none is the
// default world. KELMO_SURVEY_ROOMS=<n> takes the first n rooms (the default room, then seeds 1, 2, ...);
// KELMO_SURVEY_PARALLEL=<n> runs n batches at once (2).

import { join } from 'node:path';

import { absorber, analyse, bandErrors, errorsLine, formSettings, measure, readmeSettings, sync } from '../kelmo-gui/web/e2e/analysis-rooms/road.mjs';
import { privateHome } from '../kelmo-gui/web/e2e/harness.mjs';
import { startLocalService } from '../kelmo-gui/web/e2e/local-service.mjs';

const [executable, serviceExecutable, ...settingsArgs] = process.argv.slice(2);
if (!executable || !serviceExecutable) {
  console.error('usage: node bench/rooms-survey.mjs <kelmo-desktop> <kelmo-service> [KELMO_SIM_...=value ...]');
  process.exit(2);
}
const world = Object.fromEntries(settingsArgs.map((pair) => [pair.slice(0, pair.indexOf('=')), pair.slice(pair.indexOf('=') + 1)]));
const roomCount = Number(process.env.KELMO_SURVEY_ROOMS ?? 10);
const parallel = Number(process.env.KELMO_SURVEY_PARALLEL ?? 2);
const rooms = Array.from({ length: roomCount }, (_, i) => (i === 0 ? null : String(i)));
// What each setting must give: every band from `from` to `to` within 0.05.
const asked = [
  { settings: readmeSettings, from: 1250, to: 4000 },
  { settings: formSettings, from: 1250, to: 3150 },
];

const home = privateHome('kelmo-rooms-survey-');
// The service inherits this environment: its FFTW wisdom goes to the survey's own cache, not the user's.
process.env.XDG_CACHE_HOME = join(home.home, 'cache');
const service = await startLocalService(serviceExecutable);
try {
  const token = await service.signIn('operator', 'operator-pass');
  const project = (await service.call('POST', 'projects', { name: 'Survey' }, token)).json;
  const runs = rooms.flatMap((seed) => asked.map((ask) => ({ seed, ask })));
  const outcomes = [];
  const work = [...runs];
  await Promise.all(Array.from({ length: parallel }, async () => {
    for (let run = work.shift(); run; run = work.shift()) {
      const roomWorld = run.seed === null ? world : { ...world, KELMO_SIM_ROOM_SEED: run.seed };
      const prefix = `room-${run.seed ?? 'default'}-${run.ask.settings.heights.join('-')}`;
      const { file, temperature } = await measure(executable, home, { world: roomWorld, settings: run.ask.settings, prefix });
      const measurementId = await sync(service, token, file, project.id);
      const started = Date.now();
      const { job, artifact } = await analyse(service, token, measurementId);
      const seconds = (Date.now() - started) / 1000;
      const errors = artifact ? bandErrors(artifact, absorber, temperature) : new Map();
      const wanted = [...errors.keys(), 1250, 1600, 2000, 2500, 3150, 4000].filter((f) => f >= run.ask.from && f <= run.ask.to);
      const whole = [...new Set(wanted)].every((f) => errors.has(f) && Math.abs(errors.get(f)) <= 0.05);
      const worst = Math.max(0, ...[...errors.values()].map(Math.abs));
      outcomes.push({ ...run, errors, whole, worst });
      console.log(`${run.ask.settings.name}, room ${run.seed ?? 'default'}: ${job.status} in ${seconds.toFixed(1)} s, ${whole ? 'whole' : 'NOT whole'}, worst ${worst.toFixed(3)}`);
      console.log(`  ${errorsLine(errors)}`);
      if (artifact) console.log(`  withheld: ${(artifact.excluded ?? []).map((b) => `${b.freq} (${b.reason})`).join(', ') || 'none'}`);
      else console.log(`  ${job.lastError}`);
    }
  }));
  for (const ask of asked) {
    const mine = outcomes.filter((o) => o.ask === ask);
    const whole = mine.filter((o) => o.whole).length;
    const worst = Math.max(...mine.map((o) => o.worst));
    console.log(`${ask.settings.name}: ${ask.from} to ${ask.to} Hz within 0.05 in ${whole} of ${mine.length} rooms; the worst reported band ${worst.toFixed(3)} off`);
  }
} finally {
  await service.close();
  home.remove();
}
