import { describe, expect, it } from 'vitest';
import { memoryStorage, storageKeys } from '../storage/storageKeys';
import { neighbourTab, visibleTabs } from './tabs';
import { applyViewCommand, readViewSettings, writeViewSettings } from './viewSettings';

describe('view settings', () => {
  it('first start with empty storage', () => {
    const storage = memoryStorage();
    const view = readViewSettings(storage);
    expect(view).toEqual({ theme: 'light', zoom: 1, textScale: 1, inspection: true, autoAnalysis: false, autoAnalysisProjectId: null });
    writeViewSettings(storage, view);
    expect(storage.getItem(storageKeys.viewZoom)).toBe('1.00');
    expect(storage.getItem(storageKeys.viewTextScale)).toBe('1.00');
  });
  it.each([
    ['2', 1.4],
    ['abc', 1],
    ['', 1],
    ['0.5', 0.8],
    ['1.10', 1.1],
    ['Infinity', 1],
  ])('a stored zoom of %j starts at %d', (text, zoom) => {
    expect(readViewSettings(memoryStorage({ [storageKeys.viewZoom]: text })).zoom).toBe(zoom);
  });
  it.each([
    ['view_zoom_in', 6, 'zoom', 1.4],
    ['view_zoom_out', 5, 'zoom', 0.8],
    ['view_text_larger', 9, 'textScale', 1.28],
    ['view_text_smaller', 9, 'textScale', 0.82],
    ['view_toggle_inspection', 3, 'inspection', false],
    ['view_unknown', 2, 'zoom', 1],
  ] as const)('%s %i times leaves %s at %s', (id, times, field, expected) => {
    let view = readViewSettings(memoryStorage());
    for (let i = 0; i < times; i += 1) view = applyViewCommand(view, id);
    expect(view[field]).toBe(expected);
  });
  it('tabs wrap around and the admin tab is last for administrators', () => {
    expect(visibleTabs(true).at(-1)).toBe('admin');
    expect(neighbourTab(visibleTabs(false), 'measurement', -1)).toBe('settings');
    expect(neighbourTab(visibleTabs(true), 'admin', 1)).toBe('measurement');
  });
});
