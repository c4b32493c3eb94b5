// Administration reads and actions. The reads run while the signed-in user is an administrator; each action
// leaves its text (or the failure's) in its notice slot and reads its lists again.

import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import type { UserAccess } from '../cloud/admin';
import { errorText } from '../cloud/errors';
import { uploadCalibration, type CalibrationUpload } from '../cloud/uploads';
import { markStale } from './cacheUpdates';
import type { Notices } from './notices';
import { defaultAdminDevice } from './picks';
import { queryOptions, workspaceKeys, type Cloud, type WorkspaceView } from './queries';
import { workspaceTexts as t } from './texts';

export interface NewUser extends UserAccess {
  username: string;
  password: string;
}

export interface AdminDevice {
  deviceId?: number | string;
  serialNumber: string;
  displayName?: string | null;
  modelName?: string | null;
  ownerUsername?: string | null;
  activeCalibrationVersion?: string | null;
  activeCalibrationChecksum?: string | null;
  updatedAt?: string | null;
}

export interface DeviceCalibration {
  calibrationId: number;
  serialNumber: string;
  calibrationVersion: string;
  checksum?: string | null;
  filePath?: string | null;
  status?: string | null;
  updatedAt?: string | null;
}

export interface AdminUser {
  id: number;
  username: string;
  email?: string | null;
  userMembership?: string | null;
  userRole?: string | null;
  createdAt?: string | null;
}

const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);
const textOf = (answer: unknown, key: string) => {
  const value = answer && typeof answer === 'object' ? (answer as Record<string, unknown>)[key] : undefined;
  return typeof value === 'string' ? value : '';
};

// `self` is the signed-in user: a change of their own access updates the held session record too.
export interface AdminSelf {
  username: string;
  update: (access: UserAccess) => void;
}

export function useAdminActions(cloud: Cloud, view: WorkspaceView, notices: Notices, self: AdminSelf) {
  const client = useQueryClient();
  const { token } = view;
  const [deviceSearch, setDeviceSearch] = useState('');
  const [selectedSerial, setSelectedSerial] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [updatingUserId, setUpdatingUserId] = useState<number | null>(null);
  const [deletingUserId, setDeletingUserId] = useState<number | null>(null);
  const [uploading, setUploading] = useState(false);
  const [activatingId, setActivatingId] = useState<number | null>(null);
  const [deactivatingId, setDeactivatingId] = useState<number | null>(null);

  const users = useQuery(queryOptions.adminUsers(cloud, view));
  const devices = useQuery(queryOptions.adminDevices(cloud, view, deviceSearch));
  const calibrations = useQuery(queryOptions.deviceCalibrations(cloud, view, selectedSerial));

  const userList = useMemo(() => list<AdminUser>(users.data), [users.data]);
  const deviceRows = useMemo(() => list<AdminDevice>(devices.data), [devices.data]);
  const calibrationRows = useMemo(() => list<DeviceCalibration>(calibrations.data), [calibrations.data]);

  // Only an arrived list moves the selection; a search still loading leaves it alone.
  const deviceList = devices.data;
  useEffect(() => {
    if (deviceList === undefined) return;
    setSelectedSerial((held) => defaultAdminDevice(list<AdminDevice>(deviceList), held));
  }, [deviceList]);

  const devicesStale = () => markStale(client, ['admin-devices', token]);
  const calibrationsStale = (serial: string) => markStale(client, workspaceKeys.deviceCalibrations(token, serial));

  async function attempt(slot: 'admin' | 'userDeletion' | 'calibration', work: () => Promise<string>, pending: (on: boolean) => void) {
    pending(true);
    try {
      notices.set(slot, await work());
      return true;
    } catch (error) {
      notices.set(slot, errorText(error));
      return false;
    } finally {
      pending(false);
    }
  }

  return {
    records: {
      adminUsers: userList,
      deviceSearch,
      devices: deviceRows,
      devicesLoading: devices.isLoading,
      devicesError: devices.error,
      selectedDeviceSerial: selectedSerial,
      calibrations: calibrationRows,
      calibrationsLoading: calibrations.isLoading,
      calibrationsError: calibrations.error,
      adminPending: creating,
      updatingUserId,
      deletingUserId,
      uploadingCalibration: uploading,
      activatingCalibrationId: activatingId,
      deactivatingCalibrationId: deactivatingId,
    },
    actions: {
      setDeviceSearch,
      setSelectedDeviceSerial: setSelectedSerial,
      // The form's values go unchanged; true only when the user was created (the form resets then).
      createAdminUser: (form: NewUser) =>
        attempt(
          'admin',
          async () => {
            await cloud.admin.createUser(form);
            markStale(client, workspaceKeys.adminUsers(token));
            return t.userCreated(form.username);
          },
          setCreating,
        ),
      updateAdminUserAccess: (user: AdminUser, access: UserAccess) =>
        attempt(
          'admin',
          async () => {
            await cloud.admin.changeUserAccess(user.id, access);
            if (user.username === self.username) self.update(access);
            markStale(client, workspaceKeys.adminUsers(token));
            return t.accessUpdated(user.username);
          },
          (on) => setUpdatingUserId(on ? user.id : null),
        ),
      deleteAdminUser: (id: number) => {
        notices.set('userDeletion', '');
        return attempt(
          'userDeletion',
          async () => {
            await cloud.admin.deleteUser(id);
            markStale(client, workspaceKeys.adminUsers(token));
            return t.userDeleted;
          },
          (on) => setDeletingUserId(on ? id : null),
        );
      },
      uploadAdminCalibration: (upload: CalibrationUpload) =>
        attempt(
          'calibration',
          async () => {
            const answer = await uploadCalibration(token, upload);
            const serial = textOf(answer, 'serialNumber') || upload.serialNumber;
            setSelectedSerial(serial);
            devicesStale();
            calibrationsStale(serial);
            return t.calibrationUploaded(textOf(answer, 'calibrationVersion'), serial);
          },
          setUploading,
        ),
      activateCalibration: (serial: string, calibration: DeviceCalibration) =>
        attempt(
          'calibration',
          async () => {
            const answer = await cloud.admin.activateCalibration(serial, calibration.calibrationId);
            devicesStale();
            calibrationsStale(serial);
            return t.calibrationActivated(textOf(answer, 'calibrationVersion') || calibration.calibrationVersion);
          },
          (on) => setActivatingId(on ? calibration.calibrationId : null),
        ),
      deactivateCalibration: (serial: string, calibration: DeviceCalibration) =>
        attempt(
          'calibration',
          async () => {
            const answer = await cloud.admin.deactivateCalibration(serial, calibration.calibrationId);
            devicesStale();
            calibrationsStale(serial);
            return t.calibrationDeactivated(textOf(answer, 'calibrationVersion') || calibration.calibrationVersion);
          },
          (on) => setDeactivatingId(on ? calibration.calibrationId : null),
        ),
    },
  };
}
