// Browser tests of the measurement tab on the simulated rig against the fake cloud service: readiness, a
// batch with live progress and its results in the local pool, single-flight start, stop at real speed,
// validation and a runner refusal in the log, options kept across a reload, a batch across tab switches.
//
//   node e2e/measurement-browser.mjs <kelmo-desktop> <artifacts-dir>
//
// The world and the shared steps are measurement/steps.mjs's; the cases are in measurement/ by what they
// take the tab through.

import { runScript } from './harness.mjs';
import { afterBatchCases } from './measurement/after-batch-cases.mjs';
import { batchCases } from './measurement/batch-cases.mjs';
import { stageCases } from './measurement/stage-cases.mjs';
import { artifacts, cleanups } from './measurement/steps.mjs';

await runScript('measurement', [...stageCases, ...batchCases, ...afterBatchCases], artifacts, cleanups);
