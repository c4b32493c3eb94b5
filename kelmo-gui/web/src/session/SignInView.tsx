import { useAsyncAction } from '../ui/useAsyncAction';
import { SignInForm } from './SignInForm';
import type { SignInFields } from './useSignInFields';
import { useSession } from './useSession';

// The sign-in screen: the form bound to the session. A failed sign-in shows as the session's error.
export function SignInView({ fields }: { fields: SignInFields }) {
  const session = useSession();
  const signIn = useAsyncAction(
    () => session.signIn(fields.username, fields.password, fields.rememberMe),
    (result) => {
      fields.setUsername(result.user.username ?? '');
      fields.setPassword('');
    },
  );
  return (
    <SignInForm
      username={fields.username}
      password={fields.password}
      rememberMe={fields.rememberMe}
      authError={session.authError}
      isPending={signIn.pending}
      onUsernameChange={fields.setUsername}
      onPasswordChange={fields.setPassword}
      onRememberMeChange={fields.setRememberMe}
      onSubmit={() => signIn.run()}
    />
  );
}
