// Session cases of the password reset: the request view, the new-password view from the mailed link, and a
// used link.

import { expectEqual, signInWith, workspaceUser } from '../harness.mjs';
import { alertText, calls, fake, fresh, serve, texts } from './steps.mjs';

export const resetCases = [
  {
    name: 'the reset request view sends the identifier and shows the answer',
    async run(scope) {
      const page = await fresh(scope);
      await page.getByLabel('Username').fill('operator');
      await page.getByRole('button', { name: 'Forgot password?' }).click();
      await page.getByRole('heading', { name: 'Reset password' }).waitFor();
      await page.getByText(texts.resetLine, { exact: true }).waitFor();
      expectEqual(await page.getByLabel('Username or email').inputValue(), 'operator', 'identifier copied from the username');

      await page.getByLabel('Username or email').fill('');
      await page.getByRole('button', { name: 'Send reset link' }).click();
      expectEqual(await alertText(page), 'Enter your username or email.', 'blank identifier');

      // The answer is held until the pending button has been seen: a fixed delay can pass unseen on a busy machine.
      const resetPath = '/api/v1/auth/password-reset/request';
      fake.hold({ method: 'POST', path: resetPath });
      await page.getByLabel('Username or email').fill('operator@kelmo.test');
      await page.getByRole('button', { name: 'Send reset link' }).click();
      await page.getByRole('button', { name: 'Sending...' }).waitFor();
      fake.release({ method: 'POST', path: resetPath });
      await page.getByRole('status').filter({ hasText: texts.resetSent }).waitFor();
      expectEqual(calls('auth/password-reset/request').at(-1).json, { identifier: 'operator@kelmo.test' }, 'request body');
      expectEqual(await page.getByRole('alert').count(), 0, 'no danger notice');

      await page.getByRole('button', { name: 'Back to sign in' }).click();
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      expectEqual(await page.getByRole('status').count(), 0, 'notices cleared');
    },
  },
  {
    name: 'the reset link opens the new-password view, checks the entries and sets the password',
    async run(scope) {
      const page = await fresh(scope);
      await page.evaluate((base) =>
        fetch(`${base}/api/v1/auth/password-reset/request`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"identifier":"operator"}' }), fake.url);
      const [mail] = fake.mail();
      await page.goto(`${serve.origin}${mail.link}`);
      await page.getByRole('heading', { name: 'Choose a new password' }).waitFor();
      await page.getByText(texts.confirmLine, { exact: true }).waitFor();
      expectEqual(await page.getByLabel('Reset token').count(), 0, 'no token field with a token in the address');

      await page.getByLabel('New password', { exact: true }).fill('a-new-password');
      await page.getByLabel('Confirm password', { exact: true }).fill('another-password');
      await page.getByRole('button', { name: 'Set new password' }).click();
      expectEqual(await alertText(page), 'Passwords do not match.', 'mismatch');
      expectEqual(calls('auth/password-reset/confirm').length, 0, 'confirm calls after a mismatch');

      await page.getByLabel('Confirm password', { exact: true }).fill('a-new-password');
      await page.getByRole('button', { name: 'Set new password' }).click();
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      expectEqual(new URL(page.url()).pathname, '/', 'address after the reset');
      expectEqual(calls('auth/password-reset/confirm')[0].json, { token: mail.token, newPassword: 'a-new-password' }, 'confirm body');
      await page.getByRole('status').filter({ hasText: texts.passwordChanged }).waitFor();

      await signInWith(page, { password: 'a-new-password' });
      expectEqual(await workspaceUser(page), 'operator · OPERATOR', 'sign-in with the new password');
    },
  },
  {
    name: 'a used reset link shows the service text, and Back to sign in leaves the reset address',
    async run(scope) {
      const page = await fresh(scope);
      await page.goto(`${serve.origin}/password-reset?token=reset-unknown`);
      await page.getByLabel('New password', { exact: true }).fill('a-new-password');
      await page.getByLabel('Confirm password', { exact: true }).fill('a-new-password');
      await page.getByRole('button', { name: 'Set new password' }).click();
      expectEqual(await alertText(page), 'The reset link is invalid or has expired.', 'refused token');
      await page.getByRole('button', { name: 'Back to sign in' }).click();
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      expectEqual(new URL(page.url()).pathname, '/', 'address after going back');
    },
  },
];
