import { useAsyncAction } from '../ui/useAsyncAction';
import { SignInForm } from './SignInForm';
import type { SignInFields } from './useSignInFields';
import { useSession } from './useSession';

// The sign-in screen: the form bound to the session. A failed sign-in shows as the session's error.
export function SignInView({ fields }: { fields: SignInFields }) {
  const session = useSession();
  // The fields travel with the submit: the action the mutation holds may still be an earlier render's, made
  // before the last key reached it (the form is used while the page is still starting).
  const signIn = useAsyncAction(
    (username: string, password: string, remember: boolean) => session.signIn(username, password, remember),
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
      onUsernameChange={(value) => {
        session.markFormUsed();
        fields.setUsername(value);
      }}
      onPasswordChange={(value) => {
        session.markFormUsed();
        fields.setPassword(value);
      }}
      onRememberMeChange={(value) => {
        session.markFormUsed();
        fields.setRememberMe(value);
      }}
      onSubmit={() => signIn.run(fields.username, fields.password, fields.rememberMe)}
      onFocus={session.markFormUsed}
    />
  );
}
