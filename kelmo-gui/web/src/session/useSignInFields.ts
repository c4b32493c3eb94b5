import { useState } from 'react';
import { localStore, storageKeys } from '../storage/storageKeys';

export interface SignInFields {
  username: string;
  password: string;
  rememberMe: boolean;
  setUsername: (value: string) => void;
  setPassword: (value: string) => void;
  setRememberMe: (value: boolean) => void;
}

// The sign-in form's fields, held above the form so the user name is still there after a log out.
export function useSignInFields(): SignInFields {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [rememberMe, setRememberMe] = useState(() => localStore()?.getItem(storageKeys.authStorage) === 'local');
  return { username, password, rememberMe, setUsername, setPassword, setRememberMe };
}
