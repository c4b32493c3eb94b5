// The client version and the client headers that go out with every call to the cloud service.

// The native build's version and build string (the project's VERSION and KELMO_BUILD_METADATA), defined by
// the Vite configuration.
declare const __KELMO_VERSION__: string;
declare const __KELMO_BUILD_STRING__: string;

export const appVersion = __KELMO_VERSION__;
export const buildString = __KELMO_BUILD_STRING__;

export function makeClientVersion(version: string, build: string): string {
  if (build.startsWith(`${version}+`)) return build;
  if (build === 'dev') return `${version}+dev`;
  return `${version}+${build}`;
}

export const clientVersion = makeClientVersion(appVersion, buildString);

export const clientHeaders: ReadonlyArray<[string, string]> = [
  ['X-Kelmo-Client-Type', 'desktop'],
  ['X-Kelmo-Client-Version', clientVersion],
  ['X-Kelmo-Client-Platform', 'windows'],
  ['X-Kelmo-Client-Channel', 'beta'],
];
