// Browser tests of the results area in the analysis tab against the fake cloud service: the sidebar's class,
// αw and room figures, the view controls, every text and figure export (downloads captured, bytes checked),
// the service's impedance export, comparison with its exports and dock, the experiment panel by role, and a
// completed job's result arriving without a reload.
//
//   node e2e/results-browser.mjs <kelmo-desktop> <artifacts-dir>
//
// The world and the shared steps are results/steps.mjs's; the cases are in results/ by screen area.

import { runScript } from './harness.mjs';
import { chartCases } from './results/chart-cases.mjs';
import { experimentCases } from './results/experiment-cases.mjs';
import { exportCases } from './results/export-cases.mjs';
import { sidebarCases } from './results/sidebar-cases.mjs';
import { artifacts, cleanups } from './results/steps.mjs';

await runScript('results', [...exportCases, ...chartCases, ...sidebarCases, ...experimentCases], artifacts, cleanups);
