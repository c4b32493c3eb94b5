// The notices of the workspace actions, exactly as the system shows them.

export const workspaceTexts = {
  measurementCreated: (title: string) => `Measurement record '${title}' created.`,
  measurementUpdated: (title: string) => `Measurement record '${title}' updated.`,
  measurementDeleted: (title: string | null) => (title ? `Deleted measurement '${title}'.` : 'Measurement deleted.'),
  movedOne: (title: string, project: string | null) =>
    project === null ? `Moved '${title}' to unsorted.` : `Moved '${title}' into '${project}'.`,
  movedSeveral: (n: number, project: string | null) =>
    project === null ? `Moved ${n} measurements to unsorted.` : `Moved ${n} measurements into '${project}'.`,
  measurementUpdatedPlain: 'Measurement updated.',
  photoAttached: 'Photo attached.',
  photoRemoved: 'Photo removed from measurement.',
  photoDeleted: 'Photo deleted.',
  projectCreated: (name: string) => `Project '${name}' created.`,
  projectRenamed: (name: string) => `Renamed project to '${name}'.`,
  projectArchived: (name: string) => `Archived '${name}'.`,
  projectUnarchived: (name: string) => `Unarchived '${name}'.`,
  projectDeleted: (name: string | null) => (name ? `Deleted '${name}'.` : 'Project deleted.'),
  projectMoved: (name: string, toRoot: boolean) =>
    toRoot ? `Moved project '${name}' to the root level.` : `Moved project '${name}' into another project.`,
  memberUpdated: (username: string) => `Updated sharing for '${username}'.`,
  memberChanged: (username: string, role: string) => `Changed '${username}' to ${role.toLowerCase()}.`,
  memberRemoved: 'Project member removed.',
  measurementRestored: (title: string) => `Restored measurement '${title}'.`,
  measurementPurged: (title: string | null | undefined) =>
    title ? `Permanently deleted '${title}'.` : 'Measurement permanently deleted.',
  settingsSaved: 'Settings saved.',
  profileCopied: (name: string) => `Copied '${name}'.`,
  profileSaved: (name: string) => `Saved '${name}'.`,
  profileArchived: (name: string) => `Archived '${name}'.`,
  profileMadeDefault: (name: string) => `'${name}' is now the global default.`,
  userCreated: (username: string) => `User '${username}' created.`,
  accessUpdated: (username: string) => `Updated access for '${username}'.`,
  userDeleted: 'Deleted user successfully.',
  calibrationUploaded: (version: string, serial: string) => `Uploaded calibration ${version} for ${serial}.`,
  calibrationActivated: (version: string) => `Activated calibration ${version}.`,
  calibrationDeactivated: (version: string) => `Deactivated calibration ${version}.`,
} as const;
