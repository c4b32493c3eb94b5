// The organizer's texts, exactly as the system shows them: the shared ones and those it says in its own words
// (they differ from the projects screen's on purpose).

import { sidebarTexts } from './sidebarTexts';

export const organizerTexts = {
  ...sidebarTexts,
  title: 'Measurements',
  projects: 'Projects',
  collapse: 'Collapse projects',
  expand: 'Expand projects',
  emptyHint: 'Drop up to 20 JSON files here, move a measurement, or nest another project here.',
  unsortedEmpty: 'New intake starts here until you explicitly assign it to a project.',
  nothingYet: 'No measurements or projects created yet.',
  nMeasurements: (n: number) => `${n} measurements`,
  analysis: 'Analysis',
  analysisPending: '...',
  compare: 'Compare',
  addToCompare: 'Add to compare',
  compared: 'Compared',
  removeFromCompare: 'Remove from compare',
  noResult: 'No result',
  noResultTitle: 'No saved result yet',
  bulkTarget: 'Target',
} as const;
