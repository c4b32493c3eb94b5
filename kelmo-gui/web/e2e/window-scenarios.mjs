// Writes the real window's scenarios (e2e/window/*.js) into a folder for the window check, each with the
// waits they share (e2e/window-prelude.js) ahead of it, and the design check's in-page measurements too when
// it uses `designAudit`, and prints their paths, one a line.
//   node e2e/window-scenarios.mjs <folder> <scenario.js>...
import { readFileSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inPageAudit } from './design-audit.mjs';

const [folder, ...files] = process.argv.slice(2);
if (!folder) {
  console.error('usage: node e2e/window-scenarios.mjs <folder> <scenario.js>...');
  process.exit(2);
}
const prelude = readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'window-prelude.js'), 'utf8');
for (const file of files) {
  const body = readFileSync(file, 'utf8');
  const target = join(folder, basename(file));
  writeFileSync(target, `${prelude}\n${/\bdesignAudit\b/.test(body) ? `${inPageAudit()}\n` : ''}${body}`);
  console.log(target);
}
