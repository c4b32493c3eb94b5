import { useId, useState, type FormEvent } from 'react';
import { auth } from '../cloud/auth';
import { errorText } from '../cloud/errors';
import { Notice } from '../ui/Notice';
import { SubmitButton } from '../ui/SubmitButton';
import { useAsyncAction } from '../ui/useAsyncAction';
import { texts } from './texts';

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

type View = 'sign-in' | 'request-reset' | 'confirm-reset';

function tokenFromAddress(): string | null {
  if (window.location.pathname !== '/password-reset') return null;
  const token = new URLSearchParams(window.location.search).get('token');
  return token && token.trim() ? token.trim() : null;
}

// Replaces the address by "/" but keeps the query that the loopback bridge may need.
function leaveResetAddress() {
  if (window.location.pathname === '/password-reset') window.history.replaceState(null, '', '/');
}

export function SignInForm(props: SignInFormProps) {
  const [addressToken] = useState(tokenFromAddress);
  const [view, setView] = useState<View>(addressToken ? 'confirm-reset' : 'sign-in');
  const [showPassword, setShowPassword] = useState(false);
  const passwordId = useId();
  const [identifier, setIdentifier] = useState('');
  const [resetToken, setResetToken] = useState(addressToken ?? '');
  const [newPassword, setNewPassword] = useState('');
  const [confirmPassword, setConfirmPassword] = useState('');
  const [notice, setNotice] = useState<string | null>(null);
  const [danger, setDanger] = useState<string | null>(null);

  const clearNotices = () => {
    setNotice(null);
    setDanger(null);
  };
  const showFailure = (error: unknown) => setDanger(errorText(error));

  const requestReset = useAsyncAction(
    () => auth.requestPasswordReset(identifier),
    (answer) => setNotice(answer?.message ?? null),
    showFailure,
  );
  const confirmReset = useAsyncAction(
    () => auth.confirmPasswordReset(resetToken, newPassword),
    (answer) => {
      setResetToken('');
      setNewPassword('');
      setConfirmPassword('');
      window.history.replaceState(null, '', '/');
      setView('sign-in');
      setNotice(answer?.message ?? null);
    },
    showFailure,
  );
  const busy = requestReset.pending || confirmReset.pending;

  const submitSignIn = (event: FormEvent) => {
    event.preventDefault();
    if (props.isPending) return;
    props.onSubmit();
  };

  const submitRequest = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    clearNotices();
    requestReset.run();
  };

  const submitConfirm = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    clearNotices();
    if (newPassword !== confirmPassword) {
      setDanger(texts.passwordsDiffer);
      return;
    }
    confirmReset.run();
  };

  const backToSignIn = () => {
    clearNotices();
    props.onPasswordChange('');
    setNewPassword('');
    setConfirmPassword('');
    setView('sign-in');
    leaveResetAddress();
  };

  const notices = (
    <>
      {notice && <Notice role="status">{notice}</Notice>}
      {danger && (
        <Notice danger role="alert">
          {danger}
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
        {view === 'sign-in' && (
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
              onClick={() => {
                clearNotices();
                setNewPassword('');
                setConfirmPassword('');
                setIdentifier(props.username);
                setView('request-reset');
              }}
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
        {view === 'request-reset' && (
          <form onSubmit={submitRequest} aria-label={texts.requestResetHeading}>
            <h2>{texts.requestResetHeading}</h2>
            <p>{texts.requestResetLine}</p>
            <label>
              {texts.identifier}
              <input name="identifier" value={identifier} onChange={(e) => setIdentifier(e.target.value)} />
            </label>
            {notices}
            <SubmitButton pending={busy} label={texts.sendResetLink} pendingLabel={texts.sending} />
            <button type="button" className="link" onClick={backToSignIn}>
              {texts.backToSignIn}
            </button>
          </form>
        )}
        {view === 'confirm-reset' && (
          <form onSubmit={submitConfirm} aria-label={texts.confirmResetHeading}>
            <h2>{texts.confirmResetHeading}</h2>
            <p>{texts.confirmResetLine}</p>
            {!addressToken && (
              <label>
                {texts.resetToken}
                <input name="resetToken" value={resetToken} onChange={(e) => setResetToken(e.target.value)} />
              </label>
            )}
            <label>
              {texts.newPassword}
              <input
                name="newPassword"
                type="password"
                autoComplete="new-password"
                value={newPassword}
                onChange={(e) => setNewPassword(e.target.value)}
              />
            </label>
            <label>
              {texts.confirmPassword}
              <input
                name="confirmPassword"
                type="password"
                autoComplete="new-password"
                value={confirmPassword}
                onChange={(e) => setConfirmPassword(e.target.value)}
              />
            </label>
            {notices}
            <SubmitButton pending={busy} label={texts.setNewPassword} pendingLabel={texts.saving} />
            <button type="button" className="link" onClick={backToSignIn}>
              {texts.backToSignIn}
            </button>
          </form>
        )}
      </section>
    </div>
  );
}
