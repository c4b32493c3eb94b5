// The client version and the client headers that go out with every call to the cloud service.

export const appVersion = '0.0.3';
export const buildString = '0.0.3+20260606.2039.5aa8f9e';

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
