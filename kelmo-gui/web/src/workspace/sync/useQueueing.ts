// Queueing local result files into the pool for a project (or for none): each is registered, assigned and
// then uploaded by a pass; the notice line says what happened.

import { useState } from 'react';
import { errorText } from '../../cloud/errors';
import { localStoreCommands as store } from '../../native/localStore';
import type { LocalMeasurementRecord } from '../../native/records.generated';
import type { Notices } from '../notices';
import type { CloudProject, WorkspaceRow } from '../types';
import { queuedForSyncText } from './syncTexts';
import { displayNameFor, entryOfRow, fileNameOf, pathsToQueue, poolRow, projectPaths, shortNameOf, type PassOptions } from './rules';
import type { LocalPool } from './useLocalPool';

interface QueueInput {
  username: string;
  token: string;
  local: LocalPool;
  notices: Notices;
  projects: CloudProject[] | undefined;
  runSyncPass: (options: PassOptions) => Promise<void>;
  selectLocalRow: (row: WorkspaceRow) => void;
}

const signInFirst = 'Sign in before queueing local measurements.';
const queuedText = (name: string, projectId: number | null) =>
  projectId === null ? `Measurement '${name}' is queued locally.` : queuedForSyncText(name);

export function useQueueing(input: QueueInput) {
  const [queueing, setQueueing] = useState(false);
  const notice = (text: string) => input.notices.set('workspace', text);

  const target = (projectId: number | null) => {
    if (projectId === null) return { id: null, path: null };
    const path = projectPaths(input.projects ?? []).get(projectId) ?? null;
    return { id: String(projectId), path };
  };
  const freshPool = async () => {
    try {
      return await store.list(input.username);
    } catch {
      return undefined;
    }
  };
  const assignOne = async (path: string, displayName: string, projectId: number | null) => {
    await store.importPath({ ownerUsername: input.username, path, displayName });
    const { id, path: projectPath } = target(projectId);
    const changed = await store.assign(input.username, [path], id, projectPath);
    return changed[0] ?? null;
  };
  const afterQueued = async (last: LocalMeasurementRecord | null) => {
    if (last) input.selectLocalRow(poolRow(last, input.projects ?? []));
    await input.local.refreshPool();
    if (input.username && input.token) void input.runSyncPass({ includeFailed: true });
  };

  async function queueLocalPath(path: string, projectId: number | null): Promise<boolean> {
    if (!input.username) {
      notice(signInFirst);
      return false;
    }
    const short = shortNameOf(path);
    let name = short;
    setQueueing(true);
    notice(`Queueing '${short}' locally...`);
    try {
      name = displayNameFor(path, await freshPool(), input.local.pool);
      await afterQueued(await assignOne(path, name, projectId));
      notice(queuedText(name, projectId));
      return true;
    } catch (error) {
      notice(`Could not queue '${name}': ${errorText(error)}`);
      return false;
    } finally {
      setQueueing(false);
    }
  }

  async function queueLocalPaths(paths: string[], projectId: number | null): Promise<string[]> {
    if (!input.username) {
      notice(signInFirst);
      return [];
    }
    const kept = pathsToQueue(paths);
    if (kept.length === 0) return [];
    if (kept.length === 1) return (await queueLocalPath(kept[0]!, projectId)) ? kept : [];
    setQueueing(true);
    notice(`Queueing ${kept.length} measurements locally...`);
    try {
      const fresh = await freshPool();
      const imported: string[] = [];
      const failures: string[] = [];
      let last: LocalMeasurementRecord | null = null;
      for (const path of kept) {
        try {
          last = (await assignOne(path, displayNameFor(path, fresh, input.local.pool), projectId)) ?? last;
          imported.push(path);
        } catch (error) {
          failures.push(`${fileNameOf(path)}: ${errorText(error)}`);
        }
      }
      if (imported.length > 0) await afterQueued(last);
      if (imported.length === 0) notice(failures[0] ?? 'No measurements were imported.');
      else if (failures.length > 0) notice(`Queued ${imported.length} measurement(s); ${failures.length} failed.`);
      else notice(`Queued ${imported.length} measurement(s) locally.`);
      return imported;
    } finally {
      setQueueing(false);
    }
  }

  // Local rows moved to another project (or to none), a conflicted or failed entry among them: the entries
  // are assigned anew, which clears a conflict, and a pass uploads them.
  async function reassignLocalRows(rows: WorkspaceRow[], projectId: number | null) {
    const entries = rows.flatMap((row) => entryOfRow(input.local.pool, row) ?? []);
    if (entries.length === 0) return;
    if (!input.username) return notice(signInFirst);
    const name = entries[0]!.displayName;
    try {
      const { id, path } = target(projectId);
      const changed = await store.assign(input.username, entries.map((entry) => entry.jsonPath), id, path);
      await input.local.refreshPool();
      if (input.token) void input.runSyncPass({ includeFailed: true });
      if (changed.length > 1) notice(`Queued ${changed.length} measurement(s) locally.`);
      else notice(queuedText(name, projectId));
    } catch (error) {
      notice(`Could not queue '${name}': ${errorText(error)}`);
    }
  }

  return { queueLocalPath, queueLocalPaths, reassignLocalRows, queueingLocal: queueing };
}
