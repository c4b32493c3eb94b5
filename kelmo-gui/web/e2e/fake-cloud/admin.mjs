// The fake service's administration: users with checked roles and memberships, devices registered by
// calibration uploads, their calibration versions with a SHA-256 checksum of the file and the status the
// device's active version decides. Plain functions over the state of state.mjs.

import { createHash } from 'node:crypto';

export const memberships = ['BASIC', 'PLUS', 'PRO', 'ENTERPRISE'];
export const roles = ['USER', 'OPERATOR', 'MANAGER', 'ADMIN'];

// The text that refuses an access change, or null when the values are known ones.
export function accessRefusal(json) {
  if (json?.userRole !== undefined && !roles.includes(json.userRole)) return `Unknown role '${json.userRole}'.`;
  if (json?.userMembership !== undefined && !memberships.includes(json.userMembership))
    return `Unknown membership '${json.userMembership}'.`;
  return null;
}

// A new user's record: a blank e-mail gets one generated from the user name.
export function newUserFields(json) {
  const email = typeof json.email === 'string' && json.email.trim() ? json.email.trim() : `${json.username}@users.kelmo.test`;
  return { ...json, email, userRole: json.userRole ?? 'USER', userMembership: json.userMembership ?? 'BASIC' };
}

export const deletionRefusal = (target, actor) => {
  if (target.userRole === 'ADMIN') return 'Administrator accounts cannot be deleted.';
  if (target.id === actor.id) return 'You cannot delete your own account.';
  return null;
};

function registry(state) {
  state.devices ??= [];
  state.nextDeviceId ??= 1;
  state.nextCalibrationId ??= 1;
  return state;
}

const calibrationView = (state, c) => {
  const device = state.devices.find((d) => d.serialNumber === c.serialNumber);
  const { bytes: _bytes, ...record } = c;
  return { ...record, status: device?.activeCalibrationId === c.calibrationId ? 'AVAILABLE' : 'INACTIVE' };
};

const deviceView = (state, d) => {
  const active = state.calibrations.find((c) => c.calibrationId === d.activeCalibrationId);
  const { activeCalibrationId: _id, ...record } = d;
  return { ...record, activeCalibrationVersion: active?.calibrationVersion ?? null, activeCalibrationChecksum: active?.checksum ?? null };
};

// Case-blind search over serial, model, owner and any calibration version of the device.
export function searchDevices(state, query, limit) {
  registry(state);
  const wanted = (query ?? '').trim().toLowerCase();
  const matches = state.devices.filter((d) => {
    if (!wanted) return true;
    const versions = state.calibrations.filter((c) => c.serialNumber === d.serialNumber).map((c) => c.calibrationVersion);
    return [d.serialNumber, d.modelName, d.ownerUsername, ...versions].some((v) => (v ?? '').toLowerCase().includes(wanted));
  });
  const max = Number.isFinite(limit) && limit > 0 ? limit : 50;
  return matches.slice(0, max).map((d) => deviceView(state, d));
}

export function calibrationsOf(state, serial) {
  registry(state);
  return state.calibrations.filter((c) => c.serialNumber === serial).map((c) => calibrationView(state, c));
}

// An upload registers the device when it is new and fills its blank descriptions; `activate` makes it the
// device's active version.
export function addCalibration(state, nowIso, serial, { version, fileName, bytes, fields, activate }) {
  registry(state);
  let device = state.devices.find((d) => d.serialNumber === serial);
  if (!device) {
    device = { deviceId: state.nextDeviceId++, serialNumber: serial, displayName: null, modelName: null, ownerUsername: null, activeCalibrationId: null, updatedAt: nowIso };
    state.devices.push(device);
  }
  if (fields.displayName) device.displayName = fields.displayName;
  if (fields.deviceModel) device.modelName = fields.deviceModel;
  if (fields.ownerUsername) device.ownerUsername = fields.ownerUsername;
  const calibration = {
    calibrationId: state.nextCalibrationId++,
    serialNumber: serial,
    calibrationVersion: version,
    checksum: createHash('sha256').update(bytes).digest('hex'),
    filePath: `calibrations/${serial}/${version}/${fileName ?? 'calibration.json'}`,
    updatedAt: nowIso,
    effectiveFrom: fields.effectiveFrom ?? null,
    expiresAt: fields.expiresAt ?? null,
    metadataJson: fields.metadataJson ?? null,
    size: bytes.length,
  };
  state.calibrations.push(calibration);
  if (activate) device.activeCalibrationId = calibration.calibrationId;
  device.updatedAt = nowIso;
  return calibrationView(state, calibration);
}

// Activation and deactivation: the answer, or null when the device has no such calibration.
export function setActive(state, nowIso, serial, calibrationId, active) {
  registry(state);
  const device = state.devices.find((d) => d.serialNumber === serial);
  const calibration = state.calibrations.find((c) => c.calibrationId === calibrationId && c.serialNumber === serial);
  if (!device || !calibration) return null;
  if (active) device.activeCalibrationId = calibrationId;
  else if (device.activeCalibrationId === calibrationId) device.activeCalibrationId = null;
  device.updatedAt = nowIso;
  calibration.updatedAt = nowIso;
  return calibrationView(state, calibration);
}

// Seeds a device with calibration versions (test control): {serialNumber, displayName?, modelName?,
// ownerUsername?, versions: [{version, text?, active?}]}.
export function seedDevice(state, nowIso, device) {
  for (const v of device.versions ?? []) {
    addCalibration(state, nowIso, device.serialNumber, {
      version: v.version,
      fileName: v.fileName ?? `${v.version}.json`,
      bytes: Buffer.from(v.text ?? '{}', 'utf8'),
      fields: { displayName: device.displayName, deviceModel: device.modelName, ownerUsername: device.ownerUsername },
      activate: Boolean(v.active),
    });
  }
  return deviceView(state, state.devices.find((d) => d.serialNumber === device.serialNumber));
}
