import { act, createElement, type ReactNode } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, expect, test } from 'vitest';
import { detachedRoot } from '../ui/detachedRoot';
import { useWorkspaceActions, useWorkspaceRecords, useWorkspaceSelection, WorkspaceContexts, type WorkspaceParts } from './WorkspaceProvider';

let root: Root | null = null;
afterEach(() => {
  const mounted = root;
  root = null;
  if (mounted) act(() => mounted.unmount());
});

type Members = Record<string, unknown>;
const partsWith = (parts: { records: Members; selection: Members; actions: Members }) => parts as unknown as WorkspaceParts;
const rows = [{ id: 1, title: 'Hall' }];
const base = {
  records: { rows, notices: { text: { workspace: '' } }, rowSyncState: () => 'synced' } as Members,
  selection: { selectedJobId: null, tab: 'analysis' } as Members,
  actions: { startAnalysis: () => 'first' } as Members,
};
const changed = (part: keyof typeof base, members: Members) => ({ ...base, [part]: { ...base[part], ...members } });

test.each([
  { change: 'the selected job', part: 'selection', members: { selectedJobId: 7 }, renders: { records: 1, selection: 2, actions: 1 } },
  { change: 'the rows', part: 'records', members: { rows: [...rows, { id: 2, title: 'Foyer' }] }, renders: { records: 2, selection: 1, actions: 1 } },
  { change: 'a read of the data', part: 'records', members: { rowSyncState: () => 'failed' }, renders: { records: 2, selection: 1, actions: 1 } },
  { change: "an action's code", part: 'actions', members: { startAnalysis: () => 'latest' }, renders: { records: 1, selection: 1, actions: 1 } },
  { change: 'nothing', part: 'records', members: {}, renders: { records: 1, selection: 1, actions: 1 } },
] as const)('a change of $change renders only the consumers of its part', async ({ part, members, renders }) => {
  const counted = { records: 0, selection: 0, actions: 0 };
  let startAnalysis: (() => unknown) | null = null;
  function Records() {
    useWorkspaceRecords();
    counted.records++;
    return null;
  }
  function Selection() {
    useWorkspaceSelection();
    counted.selection++;
    return null;
  }
  function Actions() {
    startAnalysis = useWorkspaceActions().startAnalysis as unknown as () => unknown;
    counted.actions++;
    return null;
  }
  // The same child elements for both renders, as a provider's children are: only a context can render them again.
  const consumers: ReactNode = [createElement(Records, { key: 'r' }), createElement(Selection, { key: 's' }), createElement(Actions, { key: 'a' })];
  const mounted = detachedRoot();
  root = mounted;
  await act(async () => mounted.render(createElement(WorkspaceContexts, { parts: partsWith(base), children: consumers })));
  await act(async () => mounted.render(createElement(WorkspaceContexts, { parts: partsWith(changed(part, members)), children: consumers })));

  expect(counted).toEqual(renders);
  // An action keeps its identity and runs the code of the latest render.
  expect(startAnalysis!()).toBe((members as { startAnalysis?: () => unknown }).startAnalysis?.() ?? 'first');
});
