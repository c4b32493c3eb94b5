// Theme, page zoom and text scale: their limits, how they are read back and how menu commands change them.

import { storageKeys, type KeyValueStorage } from '../storage/storageKeys';
import type { Theme } from '../ui/theme';

export const zoomLimits = { min: 0.8, max: 1.4, step: 0.1 };
export const textScaleLimits = { min: 0.82, max: 1.28, step: 0.08 };

function clamp(value: number, limits: { min: number; max: number }): number {
  return Math.round(Math.min(limits.max, Math.max(limits.min, value)) * 100) / 100;
}

export function readScale(text: string | null, limits: { min: number; max: number }): number {
  if (text === null || text.trim() === '') return 1;
  const value = Number(text);
  return Number.isFinite(value) ? clamp(value, limits) : 1;
}

export interface ViewSettings {
  theme: Theme;
  zoom: number;
  textScale: number;
  inspection: boolean;
  autoAnalysis: boolean;
  autoAnalysisProjectId: number | null;
}

export function readViewSettings(storage: KeyValueStorage | null): ViewSettings {
  const get = (key: string) => storage?.getItem(key) ?? null;
  const projectText = get(storageKeys.autoAnalysisProjectId);
  const project = projectText !== null && /^\d+$/.test(projectText) ? Number(projectText) : null;
  return {
    theme: get(storageKeys.theme) === 'dark' ? 'dark' : 'light',
    zoom: readScale(get(storageKeys.viewZoom), zoomLimits),
    textScale: readScale(get(storageKeys.viewTextScale), textScaleLimits),
    inspection: get(storageKeys.viewInspection) !== 'false',
    autoAnalysis: get(storageKeys.autoAnalysis) === 'true',
    autoAnalysisProjectId: project !== null && project > 0 ? project : null,
  };
}

export function writeViewSettings(storage: KeyValueStorage | null, view: ViewSettings): void {
  if (!storage) return;
  storage.setItem(storageKeys.theme, view.theme);
  storage.setItem(storageKeys.viewZoom, view.zoom.toFixed(2));
  storage.setItem(storageKeys.viewTextScale, view.textScale.toFixed(2));
  storage.setItem(storageKeys.viewInspection, view.inspection ? 'true' : 'false');
  storage.setItem(storageKeys.autoAnalysis, view.autoAnalysis ? 'true' : 'false');
  if (view.autoAnalysisProjectId !== null)
    storage.setItem(storageKeys.autoAnalysisProjectId, String(view.autoAnalysisProjectId));
  else storage.removeItem(storageKeys.autoAnalysisProjectId);
}

// The View menu's commands; an unknown id changes nothing.
export function applyViewCommand(view: ViewSettings, id: string): ViewSettings {
  switch (id) {
    case 'view_zoom_in':
      return { ...view, zoom: clamp(view.zoom + zoomLimits.step, zoomLimits) };
    case 'view_zoom_out':
      return { ...view, zoom: clamp(view.zoom - zoomLimits.step, zoomLimits) };
    case 'view_zoom_reset':
      return { ...view, zoom: 1 };
    case 'view_text_larger':
      return { ...view, textScale: clamp(view.textScale + textScaleLimits.step, textScaleLimits) };
    case 'view_text_smaller':
      return { ...view, textScale: clamp(view.textScale - textScaleLimits.step, textScaleLimits) };
    case 'view_text_reset':
      return { ...view, textScale: 1 };
    case 'view_toggle_inspection':
      return { ...view, inspection: !view.inspection };
    default:
      return view;
  }
}

export function applyViewToDocument(view: ViewSettings, doc: Document): void {
  doc.documentElement.setAttribute('data-theme', view.theme);
  doc.documentElement.style.colorScheme = view.theme;
  doc.documentElement.style.setProperty('--kelmo-text-scale', view.textScale.toFixed(2));
  (doc.body.style as CSSStyleDeclaration & { zoom: string }).zoom = view.zoom.toFixed(2);
}
