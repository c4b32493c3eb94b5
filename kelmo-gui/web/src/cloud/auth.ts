// Sign-in, session refresh, password reset, the signed-in user and the service's capabilities.

import { requestJson, requestJsonOnce } from './client';
import { post, v1 } from './paths';

export type UserRole = 'USER' | 'OPERATOR' | 'MANAGER' | 'ADMIN';

// The user record the service answers; its session token rides along as `jwtToken`.
export interface SessionUser {
  id?: number;
  username: string;
  email?: string;
  userRole?: UserRole | string;
  userMembership?: string;
  createdAt?: string;
  jwtToken?: string;
  [member: string]: unknown;
}

// A desktop sign-in or refresh: the user with its token, and the device's refresh token and trust time.
export interface DesktopSessionAnswer {
  user?: SessionUser | null;
  refreshToken?: unknown;
  trustedUntil?: unknown;
  [member: string]: unknown;
}

export interface DeviceIdentity {
  deviceId: string;
  deviceName: string;
}

export interface ServiceMessage {
  message?: string;
}

export interface Capabilities {
  features?: Record<string, unknown>;
  [member: string]: unknown;
}

export const auth = {
  desktopLogin: (body: { username: string; password: string } & DeviceIdentity) =>
    requestJson<DesktopSessionAnswer>(v1('auth/desktop-login'), post(body)),
  login: (body: { username: string; password: string }) => requestJson<SessionUser>(v1('auth/login'), post(body)),
  desktopRefresh: (body: { refreshToken: string } & DeviceIdentity) =>
    requestJson<DesktopSessionAnswer>(v1('auth/desktop-refresh'), post(body)),
  requestPasswordReset: (identifier: string) =>
    requestJson<ServiceMessage | null>(v1('auth/password-reset/request'), post({ identifier })),
  confirmPasswordReset: (token: string, newPassword: string) =>
    requestJson<ServiceMessage | null>(v1('auth/password-reset/confirm'), post({ token, newPassword })),
  // Ends the session at the service; a token already refused is not renewed for it.
  logout: (t: string) => requestJsonOnce<null>(v1('auth/logout'), post(), t),
  capabilities: () => requestJson<Capabilities>(v1('capabilities')),
  currentUser: (t: string) => requestJson<SessionUser>(v1('users/me'), {}, t),
};
