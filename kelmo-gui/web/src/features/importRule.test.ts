// The layout's import rule: a feature (one folder under features/) builds on app, session, native, cloud, ui
// and storage, never on another feature; and nothing below app builds on a feature.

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

function resolve(from: string, specifier: string): string {
  const parts = from.split('/').slice(0, -1);
  for (const part of specifier.split('/')) {
    if (part === '..') parts.pop();
    else if (part !== '.') parts.push(part);
  }
  return parts.join('/') + '/';
}

const importPattern = /(?:import|export)\s[^'"]*?from\s*['"]([^'"]+)['"]|import\s*\(?\s*['"]([^'"]+)['"]/g;

// Every import that breaks the rule, as "importer -> imported"; files are keyed by their path under src/.
function forbiddenImports(files: Record<string, string>): string[] {
  const found: string[] = [];
  for (const [path, text] of Object.entries(files)) {
    const own = featureOf(path);
    for (const match of text.matchAll(importPattern)) {
      const specifier = match[1] ?? match[2]!;
      if (!specifier.startsWith('.')) continue;
      const target = featureOf(resolve(path, specifier));
      if (target === null || target === own) continue;
      if (own !== null || !path.startsWith('app/')) found.push(`${path} -> ${specifier}`);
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

  it('holds for every source file of the interface', () => {
    const files = Object.fromEntries(Object.entries(sources).map(([path, text]) => [path.replace(/^\/src\//, ''), text]));
    expect(Object.keys(files)).toContain('features/update/UpdatePrompt.tsx');
    expect(forbiddenImports(files)).toEqual([]);
  });
});
