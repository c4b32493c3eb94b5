// Measurement cases of readiness and the stage: Ready with every light on the simulated rig, a late hardware
// answer, a second page beside a connected stage, and a stage connected before the event stream is open.

import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { bridgeAnswer, eventually, expectEqual, expectTrue, freePort, privateHome, startServe } from '../harness.mjs';
import { closeLastContext, executable, instant, logHas, open, printMotionDiagnostic, ready, tab } from './steps.mjs';

export const stageCases = [
  {
    name: 'readiness reaches Ready on the simulated rig with every light OK',
    async run(scope) {
      const { page } = await open(scope);
      await ready(page);
      const lights = async () => {
        const seen = {};
        for (const label of ['Array', 'Output', 'Bluetooth', 'Cal']) seen[label] = await tab(page).getByTestId(`light-${label}`).innerText();
        return seen;
      };
      // The rig runs on the built-in calibration: usable, but not verified, so the light is amber. The stage
      // is found at once and connected by the tab's warm-up.
      const expected = { Array: 'OK', Output: 'OK', Bluetooth: 'Connected', Cal: 'Unverified' };
      await eventually(async () => JSON.stringify(await lights()) === JSON.stringify(expected), 'the four lights', 30000).catch(() => {});
      const seen = await lights();
      if (seen.Bluetooth !== 'Connected') {
        printMotionDiagnostic(`stage light ${seen.Bluetooth}`);
      }
      expectEqual(seen, expected, 'the four lights');
      const cal = tab(page).locator('[data-light="Cal"]');
      expectTrue((await cal.getAttribute('class')).includes('tone-warn'), 'the built-in calibration light is amber');
      expectTrue((await cal.getAttribute('title')).includes('sync verified calibration before production measurement'), 'the light names why');
      expectEqual(await tab(page).getByTestId('setup-status').innerText(), 'Ready', 'the setup card status');
      expectTrue(/^Updated/.test(await tab(page).getByTestId('scan-age').innerText()), 'the scan age is shown');
      await logHas(page, 'Nuvo engine online at ');
    },
  },
  {
    name: 'a hardware answer that arrives after a newer event leaves the connected stage alone',
    async run(scope) {
      // The tab's first read of the hardware is held until the stage is connected, and then answers as a read
      // made before the stage was found would: one revision older, no stage.
      let delivered = null;
      const { page, count } = await open(scope, instant, () => {}, (p) =>
        p.route('**/bridge/invoke/hardware_snapshot', async (route) => {
          const response = await route.fetch();
          const body = await response.json();
          await eventually(async () => (await tab(p).getByTestId('light-Bluetooth').innerText().catch(() => '')) === 'Connected', 'the stage connected', 45000);
          body.revision = Math.max(0, body.revision - 1);
          body.snapshot.bluetoothReady = false;
          await route.fulfill({ response, json: body });
          delivered = Date.now();
        }, { times: 1 }),
      );
      await eventually(() => delivered !== null, 'the held answer delivered', 60000);
      // The tab has taken the answer once it has drawn twice since.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      expectEqual(await tab(page).getByTestId('light-Bluetooth').innerText(), 'Connected', "the stage's light");
      expectEqual(count('reset_motion_controller'), 0, 'stage resets');
    },
  },
  {
    name: 'a page opened while the other stage is connected connects its own stage and resets nothing',
    async run(scope) {
      // First the profile is switched to 4x4 while the 3x3 stage's warm-up is still on its way (the page's
      // first warm-up call is held until then), so the 4x4 stage's warm-up is asked for while the other's is
      // pending. Then the 4x4 stage is left connected; the next page, on the 3x3 profile, learns of that
      // connection before it sees the hardware, so its warm-up and its reset rule both look at the other
      // stage's status at once.
      let releaseWarm;
      const warmHeld = new Promise((resolve) => (releaseWarm = resolve));
      let warmAsked = false;
      // The earlier case's stage is dropped once its page has gone (that page would warm it up again).
      const dropStage = () => bridgeAnswer(instant, 'reset_motion_controller', { request: { profile: '3x3_10mic' } });
      const first = await open(scope, instant, dropStage, (p) =>
        p.route('**/bridge/invoke/warm_motion_controller', async (route) => {
          warmAsked = true;
          await warmHeld;
          await route.continue();
        }, { times: 1 }),
      );
      await eventually(() => warmAsked, "the 3x3 stage's warm-up asked for", 30000);
      await eventually(async () => (await tab(first.page).getByLabel('Serial suffix').inputValue()) !== '', 'the profile list in the form', 15000);
      await tab(first.page).getByLabel('Array profile').selectOption('4x4_18mic');
      releaseWarm();
      await eventually(async () => (await tab(first.page).getByTestId('light-Bluetooth').innerText()) === 'Connected', 'the 4x4 stage connected', 30000);
      let motionRead;
      const motionAnswered = new Promise((resolve) => (motionRead = resolve));
      const { page, count } = await open(scope, instant, () => {}, async (p) => {
        p.on('response', (response) => /\/bridge\/invoke\/motion_status$/.test(response.url()) && motionRead());
        await p.route(/\/bridge\/invoke\/(hardware_snapshot|set_hardware_context)$/, async (route) => {
          await motionAnswered;
          await route.continue();
        });
      });
      // A new context keeps no stored options: the page opens on the default profile.
      await eventually(async () => (await tab(page).getByLabel('Array profile').inputValue()) === '3x3_10mic', 'the new page on the 3x3 profile', 15000);
      await eventually(async () => (await tab(page).getByTestId('light-Bluetooth').innerText()) === 'Connected', "the 3x3 stage's light Connected", 30000).catch(() => {});
      expectEqual(await tab(page).getByTestId('light-Bluetooth').innerText(), 'Connected', "the stage's light");
      expectEqual(count('reset_motion_controller'), 0, 'stage resets');
    },
  },
  {
    name: 'a stage connected while the event stream is still opening shows Connected',
    async run(scope) {
      // A fresh start, so that the page's warm-up is the stage's first; the page's event stream is held back
      // until the stage is connected, so the warm-up's only motion-status event goes to nobody.
      const freshHome = privateHome('kelmo-measurement-fresh-');
      const fresh = await startServe(executable, freshHome.home, await freePort());
      const warmedUp = () =>
        readdirSync(join(freshHome.home, 'data'), { recursive: true })
          .filter((f) => /hardware-logs\/.*\.log$/.test(f))
          .some((f) => readFileSync(join(freshHome.home, 'data', f), 'utf8').includes('motion warm ok'));
      try {
        const { page } = await open(scope, fresh, () => {}, (p) =>
          p.route('**/bridge/events*', async (route) => {
            await eventually(warmedUp, 'the warm-up done while the stream is held', 30000).catch(() => {});
            await route.continue();
          }),
        );
        await eventually(warmedUp, 'the warm-up done', 30000);
        await eventually(async () => (await tab(page).getByTestId('light-Bluetooth').innerText()) === 'Connected', "the stage's light Connected", 30000).catch(() => {});
        expectEqual(await tab(page).getByTestId('light-Bluetooth').innerText(), 'Connected', "the stage's light");
      } finally {
        await closeLastContext();
        await fresh.stop();
        freshHome.remove();
      }
    },
  },
];
