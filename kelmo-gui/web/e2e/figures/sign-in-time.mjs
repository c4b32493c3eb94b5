// A figure, not a test: how long a sign-in takes in Chromium over `kelmo-desktop --serve` against the fake
// cloud service, from the submit to the signed-in view, taken by the window check's own sign-in script (the
// form filled through its inputs, the view looked for every 25 ms), so that bench/sign-in.sh can set the two
// side by side. Each run starts from a fresh page with an empty protected store. Prints the median of the
// runs and the runs.
//
//   node e2e/figures/sign-in-time.mjs <kelmo-desktop> [runs] [remember]
// ("remember" ticks "Remember me on this device", which keeps the session in the protected store's lasting part)

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { startFakeCloud } from '../fake-cloud/server.mjs';
import { forgetStoredSession, launchBrowser, newContext, privateHome, startServe } from '../harness.mjs';

const [executable, runsText = '5', rememberText = ''] = process.argv.slice(2);
const remember = rememberText === 'remember';
if (!executable) {
  console.error('usage: node e2e/figures/sign-in-time.mjs <kelmo-desktop> [runs] [remember]');
  process.exit(2);
}
const runs = Number(runsText);

// The window check's own sign-in script (the body of an async function with `BASE` and `REMEMBER` in scope),
// read from its source so that both figures come from one piece of code.
const windowCheck = readFileSync(fileURLToPath(new URL('../../../../tools/window_check.cpp', import.meta.url)), 'utf8');
const signInBody = /const char\* kSignIn = R"JS\(([\s\S]*?)\)JS";/.exec(windowCheck)?.[1];
if (!signInBody) throw new Error('no sign-in script in tools/window_check.cpp');
const signIn = (base) => `(async () => { const BASE = ${JSON.stringify(base)}; const REMEMBER = ${remember}; ${signInBody} })()`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const fake = await startFakeCloud();
const home = privateHome('kelmo-sign-in-time-');
const serve = await startServe(executable, home.home, 0);
const browser = await launchBrowser();
try {
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    fake.reset();
    await forgetStoredSession(serve);
    const context = await newContext(browser, fake.url, { fixedClock: false });
    const page = await context.newPage();
    await page.goto(serve.url);
    const result = await page.evaluate(signIn(fake.url));
    await context.close();
    if (result.pill === null || result.error) throw new Error(`the browser's sign-in did not reach the workspace: ${JSON.stringify(result)}`);
    times.push(result.ms);
  }
  console.log(`browser sign-in: ${median(times)} ms (runs ${times.join(', ')})`);
} finally {
  await browser.close();
  await serve.stop();
  await fake.close();
  home.remove();
}
