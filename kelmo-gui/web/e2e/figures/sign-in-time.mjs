// A figure, not a test: how long a sign-in takes in Chromium over `kelmo-desktop --serve` against the fake
// cloud service, from the submit to the signed-in view, taken the way the window check takes the window's
// (the form filled through its inputs, the view looked for every 25 ms), so that bench/sign-in.sh can set the
// two side by side. Each run starts from a fresh page with an empty protected store. Prints the median of the
// runs and the runs.
//
//   node e2e/figures/sign-in-time.mjs <kelmo-desktop> [runs] [remember]
// ("remember" ticks "Remember me on this device", which keeps the session in the protected store's lasting part)

import { startFakeCloud } from '../fake-cloud/server.mjs';
import { forgetStoredSession, launchBrowser, newContext, privateHome, startServe } from '../harness.mjs';

const [executable, runsText = '5', rememberText = ''] = process.argv.slice(2);
const remember = rememberText === 'remember';
if (!executable) {
  console.error('usage: node e2e/figures/sign-in-time.mjs <kelmo-desktop> [runs] [remember]');
  process.exit(2);
}
const runs = Number(runsText);

// The window check's sign-in, as the page runs it: the time from the submit to the user pill (or the form's
// error, which ends the figure with it).
async function signIn(remember) {
  const until = async (find) => {
    const deadline = Date.now() + 30000;
    for (let found = find(); ; found = find()) {
      if (found || Date.now() > deadline) return found;
      await new Promise((r) => setTimeout(r, 25));
    }
  };
  const form = await until(() => document.querySelector('form[aria-label="Sign in"]'));
  if (!form) return { error: 'no sign-in form' };
  const type = (input, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  type(form.querySelector('input[name="username"]'), 'operator');
  type(form.querySelector('input[name="password"]'), 'operator-pass');
  const box = form.querySelector('input[type="checkbox"]');
  if (box && box.checked !== remember) box.click();
  const submitted = performance.now();
  form.querySelector('button[type="submit"]').click();
  const shown = await until(() => document.querySelector('[data-testid="user-pill"]') ?? document.querySelector('form[aria-label="Sign in"] [role="alert"]'));
  if (shown?.dataset.testid !== 'user-pill') return { error: shown ? shown.textContent : 'no signed-in view' };
  return { ms: Math.round(performance.now() - submitted) };
}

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
    const result = await page.evaluate(signIn, remember);
    await context.close();
    if (result.error) throw new Error(`the browser's sign-in did not reach the workspace: ${result.error}`);
    times.push(result.ms);
  }
  console.log(`browser sign-in: ${median(times)} ms (runs ${times.join(', ')})`);
} finally {
  await browser.close();
  await serve.stop();
  await fake.close();
  home.remove();
}
