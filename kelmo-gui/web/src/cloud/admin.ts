// Administration: users and their access, registered devices and their calibrations. Uploading a
// calibration is `uploadCalibration` in uploads.ts.

import { requestJson } from './client';
import { del, enc, patch, post, v1 } from './paths';

export interface UserAccess {
  email: string;
  userMembership: string;
  userRole: string;
}

export const admin = {
  adminUsers: (t: string) => requestJson(v1('admin/users'), {}, t),
  createUser: (t: string, body: { username: string; password: string } & UserAccess) =>
    requestJson(v1('admin/users'), post(body), t),
  changeUserAccess: (t: string, id: number, body: UserAccess) =>
    requestJson(v1(`admin/users/${id}`), patch(body), t),
  deleteUser: (t: string, id: number) => requestJson(v1(`admin/users/${id}`, { confirm: true }), del, t),
  devices: (t: string, query: string, limit: number) =>
    requestJson(v1('admin/devices', { query: query.trim() || undefined, limit }), {}, t),
  deviceCalibrations: (t: string, serial: string) => requestJson(v1(`admin/devices/${enc(serial)}/calibrations`), {}, t),
  activateCalibration: (t: string, serial: string, id: number) =>
    requestJson(v1(`admin/devices/${enc(serial)}/calibrations/${id}/activate`), patch(), t),
  deactivateCalibration: (t: string, serial: string, id: number) =>
    requestJson(v1(`admin/devices/${enc(serial)}/calibrations/${id}/deactivate`), patch(), t),
};
