// The measurement tab's native commands: engine and profiles, the hardware monitor, the motion stage, the
// audio tests and the batch itself. Each answer is the command's result unchanged; a refusal rejects with the
// command's error text.

import { invoke } from './bridge';
import type {
  AudioTestReport,
  CalibrationCacheStatus,
  EngineStatus,
  GoldenCaseSummary,
  HardwareSnapshotState,
  MeasurementRunReport,
  MeasurementRunRequest,
  MotionStatusState,
  ProfileSummary,
} from './records.generated';

// A run report as the tab holds it: a batch that failed before its run folder existed has no calibration.
export type RunReport = Omit<MeasurementRunReport, 'calibration'> & { calibration?: CalibrationCacheStatus | null };

export const measurementCommands = {
  engineStatus: () => invoke<EngineStatus>('engine_status'),
  listProfiles: () => invoke<ProfileSummary[]>('list_profiles'),
  listGoldenCases: (projectRoot: string) => invoke<GoldenCaseSummary[]>('list_golden_cases', { projectRoot }),
  hardwareSnapshot: () => invoke<HardwareSnapshotState>('hardware_snapshot'),
  setHardwareContext: (profile: string, serialSuffix: string, calibrationCacheDir: string) =>
    invoke<HardwareSnapshotState>('set_hardware_context', {
      request: { profile, serialSuffix, calibrationCacheDir },
    }),
  requestHardwareRefresh: () =>
    invoke<HardwareSnapshotState>('request_hardware_refresh', { request: { kind: 'full', reason: 'manual' } }),
  motionStatus: () => invoke<MotionStatusState>('motion_status'),
  warmMotionController: (profile: string) =>
    invoke<MotionStatusState>('warm_motion_controller', { request: { profile } }),
  resetMotionController: (profile: string) =>
    invoke<MotionStatusState>('reset_motion_controller', { request: { profile } }),
  // Answers the chosen folder, or null when the user cancelled.
  chooseOutputFolder: (currentPath: string) => invoke<string | null>('choose_output_folder', { currentPath }),
  testSpeaker: (profile: string, outputDeviceName: string | null) =>
    invoke<AudioTestReport>('test_speaker_command', { request: { profile, outputDeviceName } }),
  testMicrophones: (profile: string, outputDeviceName: string | null) =>
    invoke<AudioTestReport>('test_microphones_command', { request: { profile, outputDeviceName } }),
  startMeasurement: (request: MeasurementRunRequest) =>
    invoke<RunReport>('start_measurement_command', { request }),
  // Answers true when a running batch was asked to stop.
  cancelMeasurement: () => invoke<boolean>('cancel_measurement_command'),
};
