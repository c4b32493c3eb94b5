// The data set of the record being edited: loads with a counter so an overtaken answer leaves no trace, and a
// cache from path to parsed set that lives as long as the signed-in workspace (gone at sign-out).

import { useCallback, useRef, useState } from 'react';
import { errorText } from '../cloud/errors';
import { readLocalTextFile } from '../native/fileLoader';
import { checkDataset, type AnalysisDataset } from './dataset';
import { readsLocally } from './localPath';
import type { Cloud } from './queries';

export interface DatasetState {
  sourcePath: string | null;
  sourceName: string | null;
  dataset: AnalysisDataset | null;
  datasetPath: string | null;
  loadingPath: string | null;
  error: string;
}

const none: DatasetState = { sourcePath: null, sourceName: null, dataset: null, datasetPath: null, loadingPath: null, error: '' };

export function useDatasets(cloud: Cloud, localPaths: ReadonlySet<string>) {
  const [state, setState] = useState<DatasetState>(none);
  const counter = useRef(0);
  const cache = useRef(new Map<string, AnalysisDataset>());

  const raise = () => ++counter.current;

  // Reads (or takes from the cache) the set at `path`; `rowId` is the row it belongs to, which decides
  // whether a local-looking path may be read from this computer.
  const load = useCallback(
    async (path: string, name: string, rowId: number | null) => {
      const mine = raise();
      const cached = cache.current.get(path);
      if (cached) {
        setState((s) => ({ ...s, sourcePath: path, sourceName: name, dataset: cached, datasetPath: path, loadingPath: null, error: '' }));
        return cached;
      }
      setState((s) => ({ ...s, sourcePath: path, sourceName: name, loadingPath: path, error: '' }));
      try {
        const text = readsLocally(path, rowId, localPaths) ? await readLocalTextFile(path) : await cloud.files.fileContent(path);
        const parsed = checkDataset(text);
        cache.current.set(path, parsed);
        if (counter.current === mine) setState((s) => ({ ...s, dataset: parsed, datasetPath: path, loadingPath: null }));
        return parsed;
      } catch (error) {
        if (counter.current === mine) setState((s) => ({ ...s, error: errorText(error), loadingPath: null }));
        return null;
      }
    },
    [cloud, localPaths],
  );

  // Filling the editor from a row or from nothing: the counter moves on so no earlier answer lands.
  const fillFrom = useCallback((path: string | null) => {
    raise();
    if (!path) {
      setState(none);
      return false;
    }
    const cached = cache.current.get(path);
    const name = path.slice(path.lastIndexOf('/') + 1);
    setState((s) => ({
      sourcePath: path,
      sourceName: name,
      dataset: cached ?? (s.datasetPath === path ? s.dataset : null),
      datasetPath: cached ? path : s.datasetPath === path ? path : null,
      loadingPath: null,
      error: '',
    }));
    return !cached;
  }, []);

  // A set parsed elsewhere (a chosen or dropped file), cached under the path it was stored at.
  const show = useCallback((path: string, name: string, dataset: AnalysisDataset) => {
    raise();
    cache.current.set(path, dataset);
    setState({ sourcePath: path, sourceName: name, dataset, datasetPath: path, loadingPath: null, error: '' });
  }, []);

  // Reads (or takes from the cache) the set at `path` without showing it: a start for another measurement
  // must leave the shown set alone until it succeeds. Throws the load's or the check's error.
  const readAside = useCallback(
    async (path: string, rowId: number | null) => {
      const cached = cache.current.get(path);
      if (cached) return cached;
      const text = readsLocally(path, rowId, localPaths) ? await readLocalTextFile(path) : await cloud.files.fileContent(path);
      const parsed = checkDataset(text);
      cache.current.set(path, parsed);
      return parsed;
    },
    [cloud, localPaths],
  );

  const fail = useCallback((text: string) => setState((s) => ({ ...s, error: text })), []);
  const cached = useCallback((path: string) => cache.current.get(path) ?? null, []);

  return { state, load, fillFrom, show, fail, cached, readAside };
}
