// Outside the desktop shell there is no local file to read: a generated result file stands in for one.

// Builds the preview result file shown outside the desktop shell in place of a local file.
export function browserPreviewResult(path: string, now: Date): string {
  const fileName = path.split(/[/\\]/).pop() ?? '';
  const slug = fileName
    .replace(/[^A-Za-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .toLowerCase();
  const frequencies = [125, 250, 500, 1000, 2000, 4000];
  const coordinates = [
    [-0.06, -0.06, 0.02],
    [0.06, -0.06, 0.02],
    [-0.06, 0.06, 0.02],
    [0.06, 0.06, 0.02],
  ];
  const real = coordinates.map((_, i) => frequencies.map((f, j) => 0.55 + 0.08 * i + 0.025 * j + f / 50000));
  const pressures = { real, imag: real.map((row) => row.map((value) => 0.04 * value)) };
  const preview = {
    clientMeasurementId: `browser-demo-${slug}`,
    metadata: {
      measurement: {
        measuredAt: now.toISOString(),
        profile: '4x4_18mic',
        serialSuffix: '1607',
        frequencyMinHz: 125,
        frequencyMaxHz: 4000,
        repeatsPerPosition: 1,
      },
      hardware: {
        bluetoothDeviceName: 'KELMO_4X4',
        inputDeviceName: 'Microphone Array (browser preview)',
        outputDeviceName: 'Headphones (browser preview)',
      },
      calibration: { sourceFile: 'Browser drag preview', sourceKind: 'browser_preview', assetName: fileName },
    },
    frequencies,
    temperature: 290.75,
    coordinates,
    pressures,
    impedance: { real: frequencies.map(() => 1), imag: frequencies.map(() => 0) },
    surfaceVertices: [
      [-0.08, -0.08, 0],
      [0.08, -0.08, 0],
      [0.08, 0.08, 0],
      [-0.08, 0.08, 0],
    ],
  };
  return JSON.stringify(preview, null, 2);
}
