// The signed-in workspace's data and actions, given to every screen in three parts, each its own context, so
// a screen takes only what it uses: `useWorkspaceRecords`, `useWorkspaceSelection`, `useWorkspaceActions`.
// The app shell mounts it once per sign-in, so nothing held here (parsed data sets, selection, drafts)
// outlives a session.

import { createContext, useContext, useRef, type ReactNode } from 'react';
import { useShallowStable } from '../ui/stableValues';
import {
  useWorkspaceState,
  type WorkspaceActions,
  type WorkspaceParts,
  type WorkspaceRecords,
  type WorkspaceSelection,
  type WorkspaceStateInput,
} from './useWorkspaceState';

export type { WorkspaceActions, WorkspaceParts, WorkspaceRecords, WorkspaceSelection } from './useWorkspaceState';

export interface WorkspaceProviderProps extends WorkspaceStateInput {
  children: ReactNode;
}

// One wrapper per action, made again only when the set of actions changes, that calls the action of the
// latest render (also from an effect of the same render, which runs before an effect here would). So a
// screen that only acts is not rendered again by a change of data.
function useStableActions(actions: WorkspaceActions): WorkspaceActions {
  const latest = useRef(actions);
  latest.current = actions;
  const stable = useRef<{ keys: string; wrappers: WorkspaceActions } | null>(null);
  const keys = Object.keys(actions).sort().join(' ');
  if (stable.current?.keys !== keys) {
    const wrappers: Record<string, unknown> = {};
    for (const key of Object.keys(actions))
      wrappers[key] = (...args: unknown[]) => (latest.current as Record<string, ((...a: unknown[]) => unknown) | undefined>)[key]?.(...args);
    stable.current = { keys, wrappers: wrappers as WorkspaceActions };
  }
  return stable.current.wrappers;
}

const RecordsContext = createContext<WorkspaceRecords | null>(null);
const SelectionContext = createContext<WorkspaceSelection | null>(null);
const ActionsContext = createContext<WorkspaceActions | null>(null);

export function WorkspaceProvider({ children, ...props }: WorkspaceProviderProps) {
  return <WorkspaceContexts parts={useWorkspaceState(props)}>{children}</WorkspaceContexts>;
}

// The records and the selection are the objects of the render before while every member is the same, so
// each part's consumers render only when that part changes.
export function WorkspaceContexts({ parts, children }: { parts: WorkspaceParts; children: ReactNode }) {
  const records = useShallowStable(parts.records);
  const selection = useShallowStable(parts.selection);
  const actions = useStableActions(parts.actions);
  return (
    <ActionsContext.Provider value={actions}>
      <SelectionContext.Provider value={selection}>
        <RecordsContext.Provider value={records}>{children}</RecordsContext.Provider>
      </SelectionContext.Provider>
    </ActionsContext.Provider>
  );
}

function required<T>(value: T | null, name: string): T {
  if (value === null) throw new Error(`${name} is used outside WorkspaceProvider`);
  return value;
}

export const useWorkspaceRecords = (): WorkspaceRecords => required(useContext(RecordsContext), 'useWorkspaceRecords');
export const useWorkspaceSelection = (): WorkspaceSelection => required(useContext(SelectionContext), 'useWorkspaceSelection');
export const useWorkspaceActions = (): WorkspaceActions => required(useContext(ActionsContext), 'useWorkspaceActions');
