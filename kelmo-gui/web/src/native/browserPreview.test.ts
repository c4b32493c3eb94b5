import { describe, expect, it } from 'vitest';
import { browserPreviewResult } from './browserPreview';

describe('browser preview result', () => {
  it('names the entry after the file and fills the documented grid', () => {
    const preview = JSON.parse(browserPreviewResult('C:\\runs\\Room A (1).json', new Date('2026-05-16T10:00:00Z')));
    expect(preview.clientMeasurementId).toBe('browser-demo-room-a-1-json');
    expect(preview.metadata.calibration.assetName).toBe('Room A (1).json');
    expect(preview.pressures.real[1][2]).toBeCloseTo(0.55 + 0.08 + 0.05 + 500 / 50000, 12);
    expect(preview.pressures.imag[1][2]).toBeCloseTo(0.04 * preview.pressures.real[1][2], 12);
  });
});
