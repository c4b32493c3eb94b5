// Pool cases of passes that fail and files that cannot be read: a 409 that ends the pass, a 503 retried on
// focus, and a damaged pool file kept aside with the tab saying so until dismissed.

import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, expectEqual, freePort, patient, privateHome, startServe } from '../harness.mjs';
import { assign, batch, closeLastContext, emptyPool, executable, fake, item, noticeReads, open, owner, pool, slow, statusOf, syncPath } from './steps.mjs';

export const failureCases = [
  {
    name: 'a 409 ends the pass as a conflict, the next entry goes in the following pass; a 503 is retried on focus',
    async run(scope) {
      await emptyPool();
      const records = await batch({ prefix: 'Stage', files: 3 });
      const [a, b, c] = [...records].sort((x, y) => x.displayName.localeCompare(y.displayName));
      const { page } = await open(scope, { seed: { projects: [{ id: 100, name: 'Office', ownerUsername: owner }] } });
      await item(page, 'Stage_1').waitFor({ timeout: patient(slow) });
      fake.script({ method: 'POST', path: syncPath, status: 409, body: { status: 409, message: 'Conflict', details: 'Already synchronised with other content.' } });
      const order = (await pool()).filter((r) => r.jsonPath !== c.jsonPath).map((r) => r.jsonPath);
      await assign(order, 100, 'Office');
      const [first, second] = order.map((p) => [a, b].find((r) => r.jsonPath === p));
      await eventually(async () => (await statusOf(first.jsonPath)) === 'failed_permanent', 'first entry conflict', slow);
      await eventually(async () => (await statusOf(second.jsonPath)) === 'uploaded', 'second entry in the following pass', slow);
      await noticeReads(page, `Sync conflict for '${first.displayName}'. Choose another project and retry.`);

      fake.script({ method: 'POST', path: syncPath, status: 503, body: { status: 503, message: 'Service unavailable', details: 'upstream 127.0.0.1:40912 is down' } });
      await assign([c.jsonPath], 100, 'Office');
      await eventually(async () => (await statusOf(c.jsonPath)) === 'failed_retryable', 'third entry retryable', slow);
      await noticeReads(page, `Sync paused for '${c.displayName}': upstream 127.0.0.1:40912 is down`);
      // A focus while the failed pass is still ending is dropped like any trigger during a pass: focus again.
      await eventually(async () => {
        await page.evaluate(() => window.dispatchEvent(new Event('focus')));
        return (await statusOf(c.jsonPath)) === 'uploaded';
      }, 'retried on focus', slow);
      expectEqual(await statusOf(first.jsonPath), 'failed_permanent', 'a conflict is not retried');
    },
  },
  {
    name: 'a pool file that cannot be read is kept aside and the measurement tab says so until dismissed',
    async run(scope) {
      const damagedHome = privateHome('kelmo-pool-damaged-');
      const folder = join(damagedHome.home, 'data', 'com.kelmo.measurement-console');
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, 'kelmo-desktop-local-state.json'), '{"localMeasurements": [{"jsonPath": ');
      let damagedServe = await startServe(executable, damagedHome.home, await freePort());
      try {
        const kept = readdirSync(folder).filter((name) => name.startsWith('kelmo-desktop-local-state.json.damaged-'));
        expectEqual(kept.length, 1, 'the damaged file is kept aside');
        const shown = async (run) => {
          const { page } = await open(scope, { server: damagedServe });
          const notices = page.getByTestId('pool-notices');
          await notices.waitFor({ timeout: patient(slow) });
          expectEqual(
            await notices.getByRole('alert').innerText(),
            `The local pool could not be read; it was kept as ${join(folder, kept[0])} and a new pool started.`,
            `notice text (${run})`,
          );
          return notices;
        };
        await shown('the run that found it');
        // Kept beside the pool until dismissed: the next run says it again.
        await damagedServe.stop();
        damagedServe = await startServe(executable, damagedHome.home, await freePort());
        const notices = await shown('the next run');
        await notices.getByRole('button', { name: 'Dismiss' }).click();
        await notices.waitFor({ state: 'detached', timeout: patient(slow) });
        await eventually(async () => !existsSync(join(folder, 'kelmo-desktop-local-state.json.notices')), 'notices file removed', slow);
      } finally {
        await closeLastContext();
        await damagedServe.stop();
        damagedHome.remove();
      }
    },
  },
];
