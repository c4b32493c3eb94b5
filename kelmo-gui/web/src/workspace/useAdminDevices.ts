// The administration screen's devices: the search text, the device list for it, the chosen device and its
// calibrations. The chosen device follows the list as it arrives, so the calibrations shown always belong to
// a listed device.

import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { defaultAdminDevice } from './picks';
import { queryOptions, type Cloud, type WorkspaceView } from './queries';

export function useAdminDevices(cloud: Cloud, view: WorkspaceView) {
  const [adminDeviceSearch, setAdminDeviceSearch] = useState('');
  const [adminDeviceSerial, setAdminDeviceSerial] = useState<string | null>(null);
  const devices = useQuery(queryOptions.adminDevices(cloud, view, adminDeviceSearch));
  const calibrations = useQuery(queryOptions.deviceCalibrations(cloud, view, adminDeviceSerial));

  // Only a list that arrived decides; while a new search is read, the last choice stands.
  const list = devices.data;
  useEffect(() => {
    if (list === undefined) return;
    const chosen = defaultAdminDevice(Array.isArray(list) ? list : [], adminDeviceSerial);
    if (chosen !== adminDeviceSerial) setAdminDeviceSerial(chosen);
  }, [list, adminDeviceSerial]);

  return {
    adminDeviceSearch,
    setAdminDeviceSearch,
    adminDevices: Array.isArray(list) ? (list as unknown[]) : [],
    adminDevicesError: devices.error,
    adminDeviceSerial,
    setAdminDeviceSerial,
    deviceCalibrations: calibrations.data,
    deviceCalibrationsError: calibrations.error,
  };
}
