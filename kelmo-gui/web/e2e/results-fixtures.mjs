// Records for the result screens' browser tests: an artifact whose one-third-octave values sit on the
// rating's rounding traps, and the measurement result file whose reference quality and room figures the
// sidebar reads.

const thirds = [100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000];
// 125 Hz: the mean of 0.15, 0.20 and 0.175 is 0.17499999999999996 and must still round to 0.20.
// 250 Hz 0.50, 500 … 4000 Hz 0.80: αw 0.80 ("B") only with the deviation tolerance (0.8 − 0.2 − 0.5 in
// doubles is 0.10000000000000009). 5000 Hz above 1 stays unclamped in the material sheet.
const thirdValues = [0.15, 0.2, 0.175, 0.45, 0.5, 0.55, 0.8, 0.8, 0.8, 0.75, 0.8, 0.85, 0.775, 0.8, 0.825, 0.8, 0.8, 1.02];

export const trapArtifact = {
  freq: thirds,
  impedance_est: { real: thirds.map((_, i) => 2 + i * 0.1), imag: thirds.map((_, i) => -1 + i * 0.05) },
  impedance_ref: { real: thirds.map(() => 1.5), imag: thirds.map(() => -0.5) },
  absorption_est: thirdValues,
  absorption_ref: thirds.map(() => 0.6),
  absorption_est_1_3_oct: { freq: thirds, values: thirdValues },
};

// A second result's artifact for comparisons: flat 0.3 absorption, no one-third-octave estimate.
export const flatArtifact = {
  freq: thirds,
  impedance_est: { real: thirds.map(() => 3), imag: thirds.map(() => 0) },
  absorption_est: [],
};

// An artifact whose bands below 400 Hz the estimate withheld: its curve lacks the 250 Hz octave.
export const withheldText = 'below the lowest frequency the window resolves';
const reported = thirds.filter((f) => f >= 400);
export const withheldArtifact = {
  freq: reported,
  impedance_est: { real: reported.map(() => 2), imag: reported.map(() => -1) },
  absorption_est: reported.map(() => 0.6),
  absorption_est_1_3_oct: { freq: reported, values: reported.map(() => 0.6) },
  excluded: thirds.filter((f) => f < 400).map((freq) => ({ freq, reason: 'unresolved', text: withheldText })),
};

export const measurementFile = {
  clientMeasurementId: 'results-fixture',
  frequencies: [125, 250, 500],
  coordinates: [[0, 0, 0], [0.1, 0, 0]],
  pressures: { real: [[1, 1, 1], [1, 1, 1]], imag: [[0, 0, 0], [0, 0, 0]] },
  surfaceVertices: [[0, 0, 0]],
  metadata: {
    measurement: { profile: '4x4_18mic', measuredAt: '2026-05-16T09:30:00.000Z' },
    hardware: { inputDeviceName: 'Simulated array', rigId: 'simulated' },
    calibration: { sourceKind: 'builtin_fallback', assetName: 'Infineon18_cal.json', sourceFile: 'Infineon18_cal.json' },
  },
  // 100 Hz: a null and two values whose median is exactly 50 dB; 6300 Hz lies outside the artifact.
  referenceQuality: {
    frequencies_Hz: [100, 200, 6300],
    snr_dB: [
      [40, 20, 70],
      [null, 30, 70],
      [60, 25, 70],
    ],
  },
  // T20 is shorter than the centres and so skipped: the sidebar shows T30.
  roomAcoustics: {
    drrMean_dB: 4.2,
    oneThirdOctaveRT: { centerFrequencies_Hz: [125, 250, 500, 1000], meanT20_s: [0.5, 0.6], meanT30_s: [0.5, 0.6, 0.6, 0.7] },
  },
};
