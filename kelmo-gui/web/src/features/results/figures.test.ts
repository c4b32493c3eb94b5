import { describe, expect, it } from 'vitest';
import { parseArtifact, type ResultArtifact } from './artifact';
import { resultFigures, unratedNote } from './figures';
import { alphaWText, figureTitleBlock } from './titleBlock';

const thirds = [100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000];
const unresolved = 'below the lowest frequency the window resolves';
const uncertain = 'uncertain by more than 0.1';

// An artifact whose one-third-octave curve holds the bands `kept` (absorption 0.6 each) and withholds `withheld`.
function artifactOf(kept: number[], withheld: Array<[number, string]> = []): ResultArtifact {
  return {
    freq: kept,
    impedance_est: { real: [], imag: [] },
    absorption_est: kept.map(() => 0.6),
    absorption_est_1_3_oct: { freq: kept, values: kept.map(() => 0.6) },
    excluded: withheld.map(([freq, text]) => ({ freq, reason: text === unresolved ? 'unresolved' : 'uncertain', text })),
  };
}

describe('αw of a curve with bands withheld', () => {
  it.each([
    ['every band reported: rated', artifactOf(thirds), '0.60', 'C', null],
    ['a curve that starts at 400 Hz: no figure, the missing octave named', artifactOf(thirds.slice(6)), '—', 'NC', 'No value at 250 Hz'],
    [
      'the low bands withheld below the window, one more as too uncertain: named by reason, in order',
      artifactOf(thirds.filter((f) => f >= 400 && f !== 1000), [...thirds.filter((f) => f < 400).map((f): [number, string] => [f, unresolved]), [1000, uncertain]]),
      '—',
      'NC',
      `Withheld: 100 Hz, 125 Hz, 160 Hz, 200 Hz, 250 Hz, 315 Hz (${unresolved}); 1000 Hz (${uncertain})`,
    ],
    [
      // 1 kHz is interpolated between its neighbours, as the rating's rule does: αw stands.
      'one band withheld between reported ones: still rated',
      artifactOf(thirds.filter((f) => f !== 1000), [[1000, uncertain]]),
      '0.60',
      'C',
      null,
    ],
    ['a curve that ends at 1.6 kHz with nothing withheld', artifactOf(thirds.filter((f) => f <= 1600)), '—', 'NC', 'No value at 2000 Hz'],
  ])('%s', (_what, artifact, alphaW, grade, note) => {
    const figures = resultFigures(artifact);
    expect(figures.rating.grade).toBe(grade);
    expect(alphaWText(figures)).toBe(alphaW);
    expect(figures.unrated ? unratedNote(figures.unrated) : null).toBe(note);
  });

  it('the exported figure says αw is missing, and why', () => {
    const figures = resultFigures(artifactOf(thirds.slice(6), thirds.slice(0, 6).map((f): [number, string] => [f, unresolved])));
    const block = figureTitleBlock({ runId: 'abcdef123456', dataFile: 'runs/Air_1.json', generatedAt: '', createdAt: '' }, null, figures, null);
    expect(block.lines).toEqual(['Run abcdef12', 'αw — · Class NC', `Withheld: 100 Hz, 125 Hz, 160 Hz, 200 Hz, 250 Hz, 315 Hz (${unresolved})`]);
  });

  it('reads the withheld bands of an artifact and skips entries without a band', () => {
    const artifact = parseArtifact(
      JSON.stringify({ freq: [], impedance_est: { real: [], imag: [] }, absorption_est: [], excluded: [{ freq: 250, reason: 'unresolved', text: unresolved }, { reason: 'x' }, 'bad', { freq: 'x' }] }),
    );
    expect(artifact?.excluded).toEqual([{ freq: 250, reason: 'unresolved', text: unresolved }]);
    expect(parseArtifact(JSON.stringify({ freq: [] }))?.excluded).toBeUndefined();
  });
});
