// The sign-in card's flow: which of its three views shows, the password-reset fields and calls, and the
// notices that stay visible across a change of view (a new password set shows its notice on the sign-in view).

import { useState, type FormEvent } from 'react';
import { auth } from '../cloud/auth';
import { errorText } from '../cloud/errors';
import { useAsyncAction } from '../ui/useAsyncAction';
import { texts } from './texts';

export type SignInStep = 'sign-in' | 'request-reset' | 'confirm-reset';

function tokenFromAddress(): string | null {
  if (window.location.pathname !== '/password-reset') return null;
  const token = new URLSearchParams(window.location.search).get('token');
  return token && token.trim() ? token.trim() : null;
}

// Replaces the address by "/" but keeps the query that the loopback bridge may need.
function leaveResetAddress() {
  if (window.location.pathname === '/password-reset') window.history.replaceState(null, '', '/');
}

export function useSignInFlow(clearPassword: () => void) {
  const [addressToken] = useState(tokenFromAddress);
  const [view, setView] = useState<SignInStep>(addressToken ? 'confirm-reset' : 'sign-in');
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
    clearPassword();
    setNewPassword('');
    setConfirmPassword('');
    setView('sign-in');
    leaveResetAddress();
  };

  // "Forgot password?": the reset request, for the name typed so far.
  const startReset = (username: string) => {
    clearNotices();
    setNewPassword('');
    setConfirmPassword('');
    setIdentifier(username);
    setView('request-reset');
  };

  return {
    view,
    addressToken,
    notice,
    danger,
    busy,
    identifier,
    setIdentifier,
    resetToken,
    setResetToken,
    newPassword,
    setNewPassword,
    confirmPassword,
    setConfirmPassword,
    submitRequest,
    submitConfirm,
    startReset,
    backToSignIn,
  };
}
