// Browser tests of the projects screen against the fake cloud service: projects, nesting and moves by
// drag-and-drop, dropped JSON files, autosave, data-set loads, sharing, photos and the stored expansion.
//
//   node e2e/projects-browser.mjs <kelmo-desktop> <artifacts-dir>
//
// The world and the shared steps are projects/steps.mjs's; the cases are in projects/ by screen area.

import { runScript } from './harness.mjs';
import { editorCases } from './projects/editor-cases.mjs';
import { projectCases } from './projects/project-cases.mjs';
import { artifacts, cleanups } from './projects/steps.mjs';
import { workspaceCases } from './projects/workspace-cases.mjs';

await runScript('projects', [...projectCases, ...editorCases, ...workspaceCases], artifacts, cleanups);
