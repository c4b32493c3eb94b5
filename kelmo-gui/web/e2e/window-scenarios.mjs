// Writes the real window's scenarios (e2e/window/*.js) into a folder for the window check, each with the
// design check's in-page measurements ahead of it when it uses `designAudit`, and prints their paths, one
// a line.
//   node e2e/window-scenarios.mjs <folder> <scenario.js>...
import { readFileSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { inPageAudit } from './design-audit.mjs';

const [folder, ...files] = process.argv.slice(2);
if (!folder) {
  console.error('usage: node e2e/window-scenarios.mjs <folder> <scenario.js>...');
  process.exit(2);
}
for (const file of files) {
  const body = readFileSync(file, 'utf8');
  const target = join(folder, basename(file));
  writeFileSync(target, /\bdesignAudit\b/.test(body) ? `${inPageAudit()}\n${body}` : body);
  console.log(target);
}
