// Automatic analysis of what a measurement just wrote into the pool: the entries go to the chosen project
// and a sync pass uploads them with automatic start.

import { localStoreCommands } from '../native/localStore';
import { localStore, storageKeys } from '../storage/storageKeys';
import { errorText } from '../cloud/errors';
import { noSync, type AnalysisInput } from './analysisJobs';
import { analysisTexts as t } from './analysisTexts';
import { autoAnalysisProject, projectPath } from './autoAnalysis';
import type { CloudProject } from './types';

export function usePoolAnalysis(input: AnalysisInput) {
  const { data, notices, view, username } = input;
  const token = view.token;
  const syncPass = input.syncPass ?? noSync;

  function chosenProject(): CloudProject | null {
    const storage = localStore();
    const choice = autoAnalysisProject(storage?.getItem(storageKeys.autoAnalysisProjectId) ?? null, data.projects, data.projectsReadOk);
    if (choice.clearStored) {
      try {
        storage?.removeItem(storageKeys.autoAnalysisProjectId);
      } catch {
        // storage refused: the id is checked again next time
      }
    }
    return choice.project;
  }

  // Never throws.
  async function analyseNewPoolEntries(paths: string[], online = navigator.onLine) {
    if (!online) return notices.set('workspace', t.autoOffline);
    if (!token) return notices.set('workspace', t.autoSignIn);
    if (!username) return notices.set('workspace', t.autoSignInAgain);
    if (input.computeServerId === null) return notices.set('workspace', t.autoNoNode);
    try {
      const project = chosenProject();
      const path = project ? projectPath(project, data.projects ?? []) : null;
      input.analyseOnUpload?.(paths);
      await localStoreCommands.assign(username, paths, project ? String(project.id) : null, path);
      await syncPass({ includeFailed: true, includeLocalOnly: true, autoStart: true });
    } catch (error) {
      notices.set('workspace', t.autoFailed(typeof error === 'string' ? error : errorText(error)));
    }
  }

  return { analyseNewPoolEntries };
}
