// Browser tests of the measurement pool, the inspection viewer and the pool's synchronisation against
// `kelmo-desktop --serve` on the simulated rig and the fake cloud service. Batches run through the bridge
// command and are registered through the store commands, as the measurement tab does.
//
//   node e2e/pool-browser.mjs <kelmo-desktop> <artifacts-dir>
//
// The world and the shared steps are pool/steps.mjs's; the cases are in pool/ by what they do with an entry.

import { runScript } from './harness.mjs';
import { entryCases } from './pool/entry-cases.mjs';
import { failureCases } from './pool/failure-cases.mjs';
import { moveCases } from './pool/move-cases.mjs';
import { artifacts, cleanups, figures } from './pool/steps.mjs';

await runScript('pool', [...entryCases, ...moveCases, ...failureCases], artifacts, cleanups, () => {
  for (const line of figures) console.log(`     ${line}`);
});
