import { useState, type FormEvent } from 'react';
import { Button } from '../ui/Button';
import { Checkbox } from '../ui/Choice';
import { Field } from '../ui/Field';
import { Notice } from '../ui/Notice';
import { SubmitButton } from '../ui/SubmitButton';
import { texts } from './texts';
import { useSignInFlow } from './useSignInFlow';

export interface SignInFormProps {
  username: string;
  password: string;
  rememberMe: boolean;
  authError: string | null;
  isPending: boolean;
  onUsernameChange: (value: string) => void;
  onPasswordChange: (value: string) => void;
  onRememberMeChange: (value: boolean) => void;
  onSubmit: () => void;
  // Focus reached the form: the user is about to use it.
  onFocus?: () => void;
}

export function SignInForm(props: SignInFormProps) {
  const flow = useSignInFlow(() => props.onPasswordChange(''));
  const [showPassword, setShowPassword] = useState(false);

  const submitSignIn = (event: FormEvent) => {
    event.preventDefault();
    if (props.isPending) return;
    props.onSubmit();
  };

  const notices = (
    <>
      {flow.notice && <Notice role="status">{flow.notice}</Notice>}
      {flow.danger && (
        <Notice danger role="alert">
          {flow.danger}
        </Notice>
      )}
    </>
  );

  return (
    <div className="signin-shell" onFocus={props.onFocus}>
      <section className="signin-copy">
        <p className="eyebrow">{texts.eyebrow}</p>
        <h1>{texts.heading}</h1>
        <p>{texts.line}</p>
      </section>
      <section className="signin-card">
        {flow.view === 'sign-in' && (
          <form onSubmit={submitSignIn} aria-label={texts.signInHeading}>
            <h2>{texts.signInHeading}</h2>
            <Field label={texts.username}>
              {(control) => (
                <input {...control} name="username" autoComplete="username" value={props.username} onChange={(e) => props.onUsernameChange(e.target.value)} />
              )}
            </Field>
            {/* The toggle stands beside the field, not inside its label, so the field's name stays "Password". */}
            <Field label={texts.password} nested={false}>
              {(control) => (
                <span className="password-row">
                  <input
                    {...control}
                    name="password"
                    type={showPassword ? 'text' : 'password'}
                    autoComplete="current-password"
                    value={props.password}
                    onChange={(e) => props.onPasswordChange(e.target.value)}
                  />
                  <Button
                    aria-label={showPassword ? texts.hidePassword : texts.showPassword}
                    onClick={() => setShowPassword((v) => !v)}
                  >
                    {showPassword ? texts.hide : texts.show}
                  </Button>
                </span>
              )}
            </Field>
            <Checkbox label={texts.rememberMe} checked={props.rememberMe} onChecked={props.onRememberMeChange} />
            <button type="button" className="link" onClick={() => flow.startReset(props.username)}>
              {texts.forgotPassword}
            </button>
            {notices}
            {props.authError && (
              <Notice danger role="alert">
                {props.authError}
              </Notice>
            )}
            <SubmitButton pending={props.isPending} label={texts.signIn} pendingLabel={texts.signingIn} />
          </form>
        )}
        {flow.view === 'request-reset' && (
          <form onSubmit={flow.submitRequest} aria-label={texts.requestResetHeading}>
            <h2>{texts.requestResetHeading}</h2>
            <p>{texts.requestResetLine}</p>
            <Field label={texts.identifier}>
              {(control) => (
                <input {...control} name="identifier" value={flow.identifier} onChange={(e) => flow.setIdentifier(e.target.value)} />
              )}
            </Field>
            {notices}
            <SubmitButton pending={flow.busy} label={texts.sendResetLink} pendingLabel={texts.sending} />
            <button type="button" className="link" onClick={flow.backToSignIn}>
              {texts.backToSignIn}
            </button>
          </form>
        )}
        {flow.view === 'confirm-reset' && (
          <form onSubmit={flow.submitConfirm} aria-label={texts.confirmResetHeading}>
            <h2>{texts.confirmResetHeading}</h2>
            <p>{texts.confirmResetLine}</p>
            {!flow.addressToken && (
              <Field label={texts.resetToken}>
              {(control) => (
                <input {...control} name="resetToken" value={flow.resetToken} onChange={(e) => flow.setResetToken(e.target.value)} />
              )}
            </Field>
            )}
            <Field label={texts.newPassword}>
              {(control) => (
                <input {...control}
                name="newPassword"
                type="password"
                autoComplete="new-password"
                value={flow.newPassword}
                onChange={(e) => flow.setNewPassword(e.target.value)}
              />
              )}
            </Field>
            <Field label={texts.confirmPassword}>
              {(control) => (
                <input {...control}
                name="confirmPassword"
                type="password"
                autoComplete="new-password"
                value={flow.confirmPassword}
                onChange={(e) => flow.setConfirmPassword(e.target.value)}
              />
              )}
            </Field>
            {notices}
            <SubmitButton pending={flow.busy} label={texts.setNewPassword} pendingLabel={texts.saving} />
            <button type="button" className="link" onClick={flow.backToSignIn}>
              {texts.backToSignIn}
            </button>
          </form>
        )}
      </section>
    </div>
  );
}
