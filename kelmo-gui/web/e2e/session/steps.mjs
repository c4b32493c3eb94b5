// The world the session cases run in and the steps they share: the fake cloud service, one
// `kelmo-desktop --serve` (restarted by `restartServe`) with its private home and protected store, one
// browser context reused from case to case; a clean start, the protected store read through the bridge,
// and the pages signed in the ways several cases begin.

import { startFakeCloud } from '../fake-cloud/server.mjs';
import {
  bridgeCall,
  eventually,
  expectEqual,
  forgetStoredSession,
  freePort,
  launchBrowser,
  newContext,
  patient,
  privateHome,
  scriptArguments,
  sessionKeys,
  signInWith,
  startServe,
  workspaceUser,
} from '../harness.mjs';

export const { executable, artifacts } = scriptArguments('session-browser.mjs');

export const texts = {
  expired: 'Session expired. Please log in again.',
  resetLine: 'Enter your username or email. If the account exists, KELMO will send a reset link.',
  confirmLine: 'Use the link from your email to set a new password.',
  resetSent: 'If the account exists, a reset link has been sent.',
  passwordChanged: 'Your password has been changed. You can sign in now.',
};

export const fake = await startFakeCloud();
const home = privateHome('kelmo-session-');
const port = await freePort();
export let serve = await startServe(executable, home.home, port);
export const browser = await launchBrowser();
let context = null;

// What the script ends with, whatever happened.
export const cleanups = [
  () => context?.close(),
  () => browser.close(),
  () => serve.stop(),
  () => fake.close(),
  () => home.remove(),
];

// A native command called the way the page calls it, with this run's bridge token.
export const bridge = (command, args) => bridgeCall(serve, command, args);

export async function secret(part, key) {
  const answer = await bridge('protected_store_get', { request: { part, key } });
  if (answer.status !== 200) throw new Error(`protected_store_get failed: ${JSON.stringify(answer)}`);
  return answer.body;
}

export async function secrets() {
  const out = {};
  for (const part of ['local', 'session'])
    for (const key of sessionKeys) {
      const value = await secret(part, key);
      if (value !== null) out[`${part}:${key}`] = value;
    }
  return out;
}

// The store empties soon after the session ends, and stays empty.
export async function expectStoreEmptied(what) {
  await eventually(async () => Object.keys(await secrets()).length === 0, `${what}: an empty protected store`);
  await new Promise((resolve) => setTimeout(resolve, 400));
  expectEqual(await secrets(), {}, what);
}

export async function webStorage(page) {
  return page.evaluate(() => ({ ...window.localStorage }));
}

// A clean start: fresh fake state, an empty protected store and empty web storage, the page loaded anew.
// The previous case's page is left first: a page still running while the fake forgets its sessions would see
// its token refused and end its session, leaving the expiry notice to the next case.
export async function fresh(scope) {
  const previous = context?.pages()[0] ?? null;
  if (previous) {
    await previous.evaluate(() => window.localStorage.clear());
    await previous.goto('about:blank');
  }
  fake.reset();
  await forgetStoredSession(serve);
  let page;
  if (!context) {
    context = await newContext(browser, fake.url);
    page = await context.newPage();
  } else {
    page = previous;
  }
  scope.page = page;
  await page.goto(serve.url);
  await page.getByRole('heading', { name: 'Sign in' }).waitFor();
  return page;
}

// A fresh page signed in, whose session and refresh token the service then refuses once the page is left.
export async function signedInThenRefused(scope) {
  const page = await fresh(scope);
  await signInWith(page);
  await leaveWorkspace(page);
  fake.expireSessions({ username: 'operator' });
  fake.revokeRefreshTokens({ username: 'operator' });
  return page;
}

// Leaves the signed-in workspace for a blank page once it is up: a workspace still loading its lists when the
// service refuses its session meets the refusal itself (its own renewal, its own notice), and the case
// would count that page's calls with those of the stored session it reopens.
export async function leaveWorkspace(page) {
  await workspaceUser(page);
  await page.goto('about:blank');
}

// Opens the application again in the page, as a restarted window does.
export async function reopen(page) {
  await page.goto(serve.url);
}

// Opens the application again, noting whether a workspace (its user pill) is ever put on screen until the next
// load.
export async function reopenWatchingWorkspace(page) {
  await page.addInitScript(() => {
    window.__workspaceShown = false;
    new MutationObserver(() => {
      if (document.querySelector('[data-testid="user-pill"]')) window.__workspaceShown = true;
    }).observe(document, { childList: true, subtree: true });
  });
  await reopen(page);
}

export const workspaceShown = (page) => page.evaluate(() => window.__workspaceShown);

export async function alertText(page) {
  await page.getByRole('alert').waitFor({ timeout: patient(10000) });
  return page.getByRole('alert').innerText();
}

// A fresh page signed in, on the settings tab with the preferences read: a screen whose save is a call.
export async function signedInOnSettings(scope) {
  const page = await fresh(scope);
  await signInWith(page);
  await workspaceUser(page);
  await page.locator('.workspace-tabs').getByRole('button', { name: 'Settings', exact: true }).click();
  await eventually(() => calls('preferences').length > 0, 'the preferences read');
  return page;
}

export async function restartServe(page) {
  await serve.stop();
  serve = await startServe(executable, home.home, port);
  await page.goto(serve.url);
}

export const calls = (path) => fake.requests({ path: `/api/v1/${path}` });
export const bearerOf = (request) => request.headers.authorization ?? null;
