// The layout's import rules, one per folder of ARCHITECTURE.md's table: a feature (one folder under features/)
// builds on workspace, session, native, cloud, ui and storage, never on another feature; nothing below app
// builds on a feature; and each lower layer builds only on the layers its row names.

import { describe, expect, it } from 'vitest';

const sources = import.meta.glob(['/src/**/*.ts', '/src/**/*.tsx', '!/src/**/*.test.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

// "features/update/x.ts" -> "update"; null outside features/.
function featureOf(path: string): string | null {
  const match = /^features\/([^/]+)\//.exec(path);
  return match ? match[1]! : null;
}

// What each folder may import besides itself; a path names a single module where a whole folder is not open.
const mayImport: Record<string, readonly string[]> = {
  app: ['features', 'workspace', 'session', 'cloud', 'native', 'ui', 'storage'],
  features: ['workspace', 'session', 'native', 'cloud', 'ui', 'storage'],
  workspace: ['session', 'native', 'cloud', 'ui', 'storage'],
  session: ['native', 'cloud', 'ui', 'storage'],
  cloud: ['native', 'storage', 'session/useSession'],
  native: [],
  ui: ['storage'],
  storage: [],
};

// The folder a path under src/ lies in; null for the files beside the folders (the page's entry).
function layerOf(path: string): string | null {
  const top = path.split('/')[0]!;
  return path.includes('/') && top in mayImport ? top : null;
}

function resolve(from: string, specifier: string): string {
  const parts = from.split('/').slice(0, -1);
  for (const part of specifier.split('/')) {
    if (part === '..') parts.pop();
    else if (part !== '.') parts.push(part);
  }
  return parts.join('/') + '/';
}

function allowed(importer: string, target: string): boolean {
  const own = layerOf(importer);
  if (own === null) return true;
  const theirs = layerOf(target);
  if (theirs === own) return own !== 'features' || featureOf(target) === featureOf(importer);
  return mayImport[own]!.some((open) => target === `${open}/` || target.startsWith(`${open}/`));
}

const importPattern = /(?:import|export)\s[^'"]*?from\s*['"]([^'"]+)['"]|import\s*\(?\s*['"]([^'"]+)['"]/g;

// Every import that breaks the rule, as "importer -> imported"; files are keyed by their path under src/.
function forbiddenImports(files: Record<string, string>): string[] {
  const found: string[] = [];
  for (const [path, text] of Object.entries(files)) {
    for (const match of text.matchAll(importPattern)) {
      const specifier = match[1] ?? match[2]!;
      if (!specifier.startsWith('.')) continue;
      if (!allowed(path, resolve(path, specifier))) found.push(`${path} -> ${specifier}`);
    }
  }
  return found;
}

describe('import rule', () => {
  it('finds the imports that cross from one feature into another or from below app into a feature', () => {
    const files = {
      'features/projects/ProjectsScreen.tsx': [
        "import { UpdatePrompt } from '../update/UpdatePrompt';",
        "import { useSession } from '../../session/useSession';",
        "import { rules } from './rules';",
        "export { texts } from '../trash/texts';",
      ].join('\n'),
      'features/projects/rules.ts': "const later = () => import('../trash/TrashScreen');",
      'app/App.tsx': "import { ProjectsScreen } from '../features/projects/ProjectsScreen';",
      'cloud/client.ts': "import { texts } from '../features/update/texts';",
      'session/SignInView.tsx': "import { useAsyncAction } from '../ui/useAsyncAction';",
    };
    expect(forbiddenImports(files)).toEqual([
      'features/projects/ProjectsScreen.tsx -> ../update/UpdatePrompt',
      'features/projects/ProjectsScreen.tsx -> ../trash/texts',
      'features/projects/rules.ts -> ../trash/TrashScreen',
      'cloud/client.ts -> ../features/update/texts',
    ]);
  });

  it.each([
    ['a feature reaching up into app', 'features/results/chartAxis.ts', '../../app/viewSettings', false],
    ['workspace on session', 'workspace/useProjects.ts', '../session/useSession', true],
    ['workspace reaching up into app', 'workspace/queries.ts', '../app/tabs', false],
    ['session on cloud', 'session/session.ts', '../cloud/auth', true],
    ['session reaching up into workspace', 'session/session.ts', '../workspace/queries', false],
    ['cloud on the one session module it may use', 'cloud/useCloud.ts', '../session/useSession', true],
    ['cloud on any other session module', 'cloud/useCloud.ts', '../session/session', false],
    ['cloud reaching up into ui', 'cloud/client.ts', '../ui/format', false],
    ['native on storage', 'native/bridge.ts', '../storage/storageKeys', false],
    ['ui on storage', 'ui/projectTree/tree.ts', '../../storage/storageKeys', true],
    ['ui reaching up into native', 'ui/Button.tsx', '../native/bridge', false],
    ['ui within itself', 'ui/projectTree/tree.ts', '../format', true],
    ['storage on ui', 'storage/storageKeys.ts', '../ui/format', false],
    ['the page entry on app', 'main.tsx', './app/App', true],
  ])('%s: %s -> %s allowed %s', (_what, importer, specifier, expected) => {
    const found = forbiddenImports({ [importer]: `import { x } from '${specifier}';` });
    expect(found).toEqual(expected ? [] : [`${importer} -> ${specifier}`]);
  });

  it('holds for every source file of the interface', () => {
    const files = Object.fromEntries(Object.entries(sources).map(([path, text]) => [path.replace(/^\/src\//, ''), text]));
    expect(Object.keys(files)).toContain('features/update/UpdatePrompt.tsx');
    expect(forbiddenImports(files)).toEqual([]);
  });
});
