// The analysis artifact of a saved result, as the result screens read it. Text that is missing or does not
// parse gives no artifact: such a result is not drawn, rather than drawn as an empty curve.

export interface ComplexSeries {
  real: number[];
  imag: number[];
}

// A one-third-octave band the estimate could not stand behind: left out of the artifact's curves, with its
// reason ("unresolved", "uncertain", "out_of_range") and that reason in a user's words.
export interface WithheldBand {
  freq: number;
  reason: string;
  text: string;
}

export interface ResultArtifact {
  freq: number[];
  impedance_est: ComplexSeries;
  impedance_ref?: ComplexSeries;
  absorption_est: number[];
  absorption_ref?: number[];
  absorption_est_1_3_oct?: { freq: number[]; values: number[] };
  excluded?: WithheldBand[];
}

const list = (value: unknown): number[] => (Array.isArray(value) ? (value as number[]) : []);
const complex = (value: unknown): ComplexSeries | undefined => {
  if (!value || typeof value !== 'object') return undefined;
  const v = value as Record<string, unknown>;
  return { real: list(v.real), imag: list(v.imag) };
};

export function parseArtifact(text: string | null | undefined): ResultArtifact | null {
  if (typeof text !== 'string' || text.trim() === '') return null;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const a = raw as Record<string, unknown>;
  const third = a.absorption_est_1_3_oct as Record<string, unknown> | undefined;
  return {
    freq: list(a.freq),
    impedance_est: complex(a.impedance_est) ?? { real: [], imag: [] },
    impedance_ref: complex(a.impedance_ref),
    absorption_est: list(a.absorption_est),
    absorption_ref: Array.isArray(a.absorption_ref) ? list(a.absorption_ref) : undefined,
    absorption_est_1_3_oct:
      third && typeof third === 'object' ? { freq: list(third.freq), values: list(third.values) } : undefined,
    excluded: Array.isArray(a.excluded) ? a.excluded.flatMap(withheldBand) : undefined,
  };
}

// An entry of `excluded` with a finite band centre; anything else in the list is skipped.
function withheldBand(value: unknown): WithheldBand[] {
  if (!value || typeof value !== 'object') return [];
  const v = value as Record<string, unknown>;
  if (typeof v.freq !== 'number' || !Number.isFinite(v.freq)) return [];
  return [{ freq: v.freq, reason: typeof v.reason === 'string' ? v.reason : '', text: typeof v.text === 'string' ? v.text : '' }];
}

// α = 1 − |z − 1|² / |z + 1|² for the normalised surface impedance z; a zero denominator counts as 1.
export function absorptionFromImpedance(real: readonly number[], imag: readonly number[]): number[] {
  return real.map((r, i) => {
    const x = typeof imag[i] === 'number' ? imag[i] : 0;
    const re = typeof r === 'number' ? r : 0;
    const denominator = (re + 1) ** 2 + x ** 2;
    return 1 - ((re - 1) ** 2 + x ** 2) / (denominator === 0 ? 1 : denominator);
  });
}

export function estimatedAbsorption(artifact: ResultArtifact): number[] {
  return artifact.absorption_est.length > 0
    ? artifact.absorption_est
    : absorptionFromImpedance(artifact.impedance_est.real, artifact.impedance_est.imag);
}

// The curve the class, αw and the peak are taken from: the artifact's own one-third-octave estimate when it
// has one, else the estimated curve at full resolution.
export function ratedCurve(artifact: ResultArtifact): { freq: number[]; values: number[] } {
  const third = artifact.absorption_est_1_3_oct;
  if (third) return { freq: third.freq, values: third.values };
  return { freq: artifact.freq, values: estimatedAbsorption(artifact) };
}
