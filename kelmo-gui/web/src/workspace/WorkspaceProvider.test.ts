import { act, createElement, type ReactNode } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, expect, test } from 'vitest';
import { detachedRoot } from '../ui/detachedRoot';
import { useWorkspaceActions, useWorkspaceRecords, useWorkspaceSelection, WorkspaceContexts, type Workspace } from './WorkspaceProvider';

let root: Root | null = null;
afterEach(() => {
  const mounted = root;
  root = null;
  if (mounted) act(() => mounted.unmount());
});

const workspaceWith = (members: Record<string, unknown>) => members as unknown as Workspace;
const rows = [{ id: 1, title: 'Hall' }];
const base = {
  rows,
  notices: { text: { workspace: '' } },
  selectedJobId: null,
  tab: 'analysis',
  rowSyncState: () => 'synced',
  startAnalysis: () => 'first',
};

test.each([
  { change: 'the selected job', members: { selectedJobId: 7 }, renders: { records: 1, selection: 2, actions: 1 } },
  { change: 'the rows', members: { rows: [...rows, { id: 2, title: 'Foyer' }] }, renders: { records: 2, selection: 1, actions: 1 } },
  { change: 'a read of the data', members: { rowSyncState: () => 'failed' }, renders: { records: 2, selection: 1, actions: 1 } },
  { change: "an action's code", members: { startAnalysis: () => 'latest' }, renders: { records: 1, selection: 1, actions: 1 } },
  { change: 'nothing', members: {}, renders: { records: 1, selection: 1, actions: 1 } },
])('a change of $change renders only the consumers of its part', async ({ members, renders }) => {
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
  await act(async () => mounted.render(createElement(WorkspaceContexts, { workspace: workspaceWith(base), children: consumers })));
  await act(async () => mounted.render(createElement(WorkspaceContexts, { workspace: workspaceWith({ ...base, ...members }), children: consumers })));

  expect(counted).toEqual(renders);
  // An action keeps its identity and runs the code of the latest render.
  expect(startAnalysis!()).toBe(members.startAnalysis?.() ?? 'first');
});
