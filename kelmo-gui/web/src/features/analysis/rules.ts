// What the analysis tab decides from the workspace's data: the jobs the queue panel lists and focuses, and
// which compute nodes the picker offers.

import { byDisplayOrder, focusOf, type DisplayedJob } from '../../ui/jobDisplay';

export interface Node {
  id: number;
  name: string;
  status: string;
}

// An active standard job: waiting or running with the run mode "STANDARD" exactly.
export const isActiveStandard = (job: DisplayedJob) =>
  job.runMode === 'STANDARD' && (job.status === 'PENDING' || job.status === 'RUNNING');

// The queue panel's list: the active standard jobs (only the user's own once the summary is known), plus the
// followed job while it is one; running first, then oldest first.
export function queueJobs<J extends DisplayedJob>(
  jobs: J[],
  summary: { userJobs?: Array<{ jobId: number }> } | undefined,
  followed: J | null,
): J[] {
  const own = summary ? new Set((summary.userJobs ?? []).map((entry) => entry.jobId)) : null;
  const list = jobs.filter((job) => isActiveStandard(job) && (own === null || own.has(job.id)));
  if (followed && isActiveStandard(followed) && !list.some((job) => job.id === followed.id)) list.push(followed);
  return list.sort(byDisplayOrder);
}

export function queueFocus<J extends DisplayedJob>(list: J[], previousId: number | null, followed: J | null): J | null {
  if (list.length === 0) return followed;
  return focusOf(list, previousId, () => {
    if (followed && isActiveStandard(followed)) return list.find((job) => job.id === followed.id) ?? followed;
    return list[0] ?? null;
  });
}

const isNode = (value: unknown): value is Node =>
  Boolean(value) && typeof value === 'object' && typeof (value as Node).id === 'number';

// Nodes that are neither offline nor in error; all of them when that leaves none.
export function shownNodes(servers: unknown[]): Node[] {
  const nodes = servers.filter(isNode).map((node) => ({ ...node, name: String(node.name ?? ''), status: String(node.status ?? '') }));
  const healthy = nodes.filter((node) => node.status !== 'OFFLINE' && node.status !== 'ERROR');
  return healthy.length > 0 ? healthy : nodes;
}

export type NodeListState = 'loading' | 'failed' | 'ready';

// The picker's placeholder when no node is shown.
export function emptyNodeText(state: NodeListState): string {
  if (state === 'loading') return 'Loading nodes…';
  if (state === 'failed') return 'Nodes unavailable';
  return 'No nodes';
}
