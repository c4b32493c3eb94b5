import { useId, useState, type FormEvent } from 'react';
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
}

export function SignInForm(props: SignInFormProps) {
  const flow = useSignInFlow(() => props.onPasswordChange(''));
  const [showPassword, setShowPassword] = useState(false);
  const passwordId = useId();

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
    <div className="signin-shell">
      <section className="signin-copy">
        <p className="eyebrow">{texts.eyebrow}</p>
        <h1>{texts.heading}</h1>
        <p>{texts.line}</p>
      </section>
      <section className="signin-card">
        {flow.view === 'sign-in' && (
          <form onSubmit={submitSignIn} aria-label={texts.signInHeading}>
            <h2>{texts.signInHeading}</h2>
            <label>
              {texts.username}
              <input
                name="username"
                autoComplete="username"
                value={props.username}
                onChange={(e) => props.onUsernameChange(e.target.value)}
              />
            </label>
            {/* The toggle stands beside the label, not inside it, so the field's name stays "Password". */}
            <div className="field">
              <label htmlFor={passwordId}>{texts.password}</label>
              <span className="password-row">
                <input
                  id={passwordId}
                  name="password"
                  type={showPassword ? 'text' : 'password'}
                  autoComplete="current-password"
                  value={props.password}
                  onChange={(e) => props.onPasswordChange(e.target.value)}
                />
                <button
                  type="button"
                  aria-label={showPassword ? texts.hidePassword : texts.showPassword}
                  onClick={() => setShowPassword((v) => !v)}
                >
                  {showPassword ? texts.hide : texts.show}
                </button>
              </span>
            </div>
            <label className="checkbox">
              <input
                type="checkbox"
                checked={props.rememberMe}
                onChange={(e) => props.onRememberMeChange(e.target.checked)}
              />
              {texts.rememberMe}
            </label>
            <button
              type="button"
              className="link"
              onClick={() => flow.startReset(props.username)}
            >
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
            <label>
              {texts.identifier}
              <input name="identifier" value={flow.identifier} onChange={(e) => flow.setIdentifier(e.target.value)} />
            </label>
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
              <label>
                {texts.resetToken}
                <input name="resetToken" value={flow.resetToken} onChange={(e) => flow.setResetToken(e.target.value)} />
              </label>
            )}
            <label>
              {texts.newPassword}
              <input
                name="newPassword"
                type="password"
                autoComplete="new-password"
                value={flow.newPassword}
                onChange={(e) => flow.setNewPassword(e.target.value)}
              />
            </label>
            <label>
              {texts.confirmPassword}
              <input
                name="confirmPassword"
                type="password"
                autoComplete="new-password"
                value={flow.confirmPassword}
                onChange={(e) => flow.setConfirmPassword(e.target.value)}
              />
            </label>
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
