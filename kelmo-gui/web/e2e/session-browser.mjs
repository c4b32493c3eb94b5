// Browser tests of the session against the fake cloud service: desktop sign-in and its fallback, remember
// me across a restart of `kelmo-desktop --serve`, refresh on a rejected token, expiry, log out, the
// password-reset views, and the theme and view scales across a reload.
//
//   node e2e/session-browser.mjs <kelmo-desktop> <artifacts-dir>
//
// Run it where a Secret Service answers (tools/test.d/43-browser-session starts one), or the remembered
// session cannot outlive a restart. The world and the shared steps are session/steps.mjs's; the cases are
// in session/ by what they do to the session.

import { runScript } from './harness.mjs';
import { renewalCases } from './session/renewal-cases.mjs';
import { resetCases } from './session/reset-cases.mjs';
import { signInCases } from './session/sign-in-cases.mjs';
import { signOutCases } from './session/sign-out-cases.mjs';
import { artifacts, cleanups } from './session/steps.mjs';
import { viewCases } from './session/view-cases.mjs';

await runScript('session', [...signInCases, ...renewalCases, ...signOutCases, ...resetCases, ...viewCases], artifacts, cleanups);
