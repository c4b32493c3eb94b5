// The project tree the sidebars show, its filters and the rules of what may be dropped where. The records
// are read structurally: the workspace's cloud records fit them.

export interface TreeProject {
  id: number;
  name: string;
  parentProjectId?: number | null;
  archivedAt?: string | null;
  measurementCount?: number;
  shared?: boolean;
  myProjectRole?: string | null;
  customerName?: string | null;
  siteName?: string | null;
  description?: string | null;
}

export interface TreeMeasurement {
  id: number;
  title: string;
  // Two local pool rows may share an id; their client ids tell them apart.
  clientRef?: string | null;
  projectId?: number | null;
  projectName?: string | null;
  materialName?: string | null;
  locationName?: string | null;
  surfaceName?: string | null;
  sourceDataPath?: string | null;
  measuredAt?: string | null;
  createdAt?: string | null;
  photos?: unknown[];
}

export interface TreeNode<P extends TreeProject = TreeProject, M extends TreeMeasurement = TreeMeasurement> {
  project: P;
  measurements: M[];
  children: Array<TreeNode<P, M>>;
}

// Whether the measurement lies in this group or in one below it (the group is then marked active).
export function holdsMeasurement(node: TreeNode, id: number | null): boolean {
  if (id === null) return false;
  return node.measurements.some((m) => m.id === id) || node.children.some((child) => holdsMeasurement(child, id));
}

export const roleOf = (project: TreeProject) => project.myProjectRole || 'OWNER';
export const mayManage = (project: TreeProject) => ['OWNER', 'MANAGER'].includes(roleOf(project));
export const mayContribute = (project: TreeProject) => ['OWNER', 'MANAGER', 'CONTRIBUTOR'].includes(roleOf(project));

// `measuredAt`, else `createdAt`, in milliseconds; NaN without a valid time.
export function timeOf(m: TreeMeasurement): number {
  return Date.parse(m.measuredAt || m.createdAt || '');
}

const byTimeNewest = (a: TreeMeasurement, b: TreeMeasurement) => (timeOf(b) || 0) - (timeOf(a) || 0);
const byName = (a: TreeNode, b: TreeNode) => a.project.name.localeCompare(b.project.name);

// One node per project, children under listed parents, roots and children by name, measurements newest first.
export function buildTree<P extends TreeProject, M extends TreeMeasurement>(projects: P[], measurements: M[]) {
  const nodes = new Map<number, TreeNode<P, M>>(projects.map((p) => [p.id, { project: p, measurements: [], children: [] }]));
  const unsorted: M[] = [];
  for (const m of measurements) {
    const node = m.projectId != null ? nodes.get(m.projectId) : undefined;
    if (node) node.measurements.push(m);
    else unsorted.push(m);
  }
  const roots: Array<TreeNode<P, M>> = [];
  for (const node of nodes.values()) {
    node.measurements.sort(byTimeNewest);
    const parent = node.project.parentProjectId != null ? nodes.get(node.project.parentProjectId) : undefined;
    if (parent && parent !== node) parent.children.push(node);
    else roots.push(node);
  }
  const sortDeep = (list: Array<TreeNode<P, M>>) => {
    list.sort(byName);
    list.forEach((node) => sortDeep(node.children));
  };
  sortDeep(roots);
  unsorted.sort(byTimeNewest);
  return { roots, unsorted };
}

// The organizer's tree: only active projects; a measurement of an archived or missing project is not shown.
export function activeTree<P extends TreeProject, M extends TreeMeasurement>(projects: P[], measurements: M[]) {
  const active = projects.filter((p) => !p.archivedAt);
  const known = new Set(projects.map((p) => p.id));
  const activeIds = new Set(active.map((p) => p.id));
  const shown = measurements.filter((m) => m.projectId == null || activeIds.has(m.projectId) || !known.has(m.projectId));
  const { roots, unsorted } = buildTree(active, shown);
  return { roots, unsorted: unsorted.filter((m) => m.projectId == null) };
}

export interface TreeFilter {
  search: string; // trimmed, lower case
  range: { start: number; end: number } | null;
}

export const filterActive = (f: TreeFilter) => f.search !== '' || f.range !== null;

const contains = (values: Array<string | null | undefined>, search: string) =>
  values.some((value) => (value ?? '').toLowerCase().includes(search));

export const measurementMatchesSearch = (m: TreeMeasurement, search: string) =>
  search === '' ||
  contains([m.title, m.materialName, m.projectName, m.locationName, m.surfaceName, m.sourceDataPath], search);

export function inRange(m: TreeMeasurement, range: TreeFilter['range']): boolean {
  if (!range) return true;
  const t = timeOf(m);
  return Number.isFinite(t) && t >= range.start && t <= range.end;
}

const projectMatches = (p: TreeProject, search: string) =>
  search !== '' && contains([p.name, p.customerName, p.siteName, p.description], search);

// The filtered tree: a project whose own fields match keeps its measurements in range; others keep matches
// of both; a project stays when it matched, or keeps a measurement or a child.
export function filterTree<N extends TreeNode>(nodes: N[], filter: TreeFilter): N[] {
  if (!filterActive(filter)) return nodes;
  const out: N[] = [];
  for (const node of nodes) {
    const matched = projectMatches(node.project, filter.search);
    const measurements = node.measurements.filter(
      (m) => inRange(m, filter.range) && (matched || measurementMatchesSearch(m, filter.search)),
    );
    const children = filterTree(node.children as N[], filter);
    if (matched || measurements.length > 0 || children.length > 0) out.push({ ...node, measurements, children });
  }
  return out;
}

export const filterUnsorted = <M extends TreeMeasurement>(list: M[], filter: TreeFilter) =>
  list.filter((m) => inRange(m, filter.range) && measurementMatchesSearch(m, filter.search));

// The ids of a node and everything below it.
export function subtreeIds(node: TreeNode): number[] {
  return [node.project.id, ...node.children.flatMap(subtreeIds)];
}

export function flatten<N extends TreeNode>(nodes: N[], depth = 0): Array<{ node: N; depth: number }> {
  return nodes.flatMap((node) => [{ node, depth }, ...flatten(node.children as N[], depth + 1)]);
}

// True when `candidateId` is `projectId` or lies below it.
export function isWithin(projects: TreeProject[], candidateId: number, projectId: number): boolean {
  const seen = new Set<number>();
  let at: number | null | undefined = candidateId;
  while (at != null && !seen.has(at)) {
    if (at === projectId) return true;
    seen.add(at);
    at = projects.find((p) => p.id === at)?.parentProjectId;
  }
  return false;
}

// The measurements a drop onto `target` (null: Unsorted) moves: known ones not already there, and onto a
// project only one the user contributes to (onto Unsorted only those that have a project).
export function movableIds(
  ids: number[],
  target: TreeProject | null,
  measurements: TreeMeasurement[],
): number[] {
  if (target && (target.archivedAt || !mayContribute(target))) return [];
  return ids.filter((id) => {
    const m = measurements.find((x) => x.id === id);
    if (!m) return false;
    return target ? m.projectId !== target.id : m.projectId != null;
  });
}

// Whether `dragged` may go under `target` (null: the root level).
export function mayNest(projects: TreeProject[], dragged: TreeProject, target: TreeProject | null): boolean {
  if (!mayManage(dragged)) return false;
  if ((dragged.parentProjectId ?? null) === (target?.id ?? null)) return false;
  if (!target) return true;
  if (target.archivedAt || !mayManage(target)) return false;
  return !isWithin(projects, target.id, dragged.id);
}

// Histogram bins of the time filter: 22 equal bins over [min, max].
export const binCount = 22;
export function timeBins(times: number[]): { min: number; max: number; counts: number[] } | null {
  const valid = times.filter(Number.isFinite);
  if (valid.length === 0) return null;
  const min = Math.min(...valid);
  const max = Math.max(...valid);
  const span = Math.max(1, max - min);
  const counts = new Array<number>(binCount).fill(0);
  for (const t of valid) counts[Math.min(binCount - 1, Math.floor(((t - min) / span) * binCount))]! += 1;
  return { min, max, counts };
}

export function barOf(count: number, largest: number): { height: number; opacity: number } {
  if (count === 0 || largest === 0) return { height: 8, opacity: 0.14 };
  return { height: Math.max(14, Math.round((count / largest) * 100)), opacity: 0.32 + (0.5 * count) / largest };
}

// Keyboard step of a handle: max(1 min, span / 120).
export const timeStep = (span: number) => Math.max(60_000, Math.round(span / 120));

export function clampRange(range: { start: number; end: number }, min: number, max: number) {
  const [a, b] = range.start <= range.end ? [range.start, range.end] : [range.end, range.start];
  return { start: Math.min(max, Math.max(min, a)), end: Math.min(max, Math.max(min, b)) };
}

// The mobile switcher's rows: newest first, at most 300.
export const mobileRowLimit = 300;
export function mobileRows<M extends TreeMeasurement>(
  measurements: M[],
  projects: TreeProject[],
  choice: 'all' | 'unsorted' | number,
  search: string,
): { shown: M[]; total: number } {
  const text = search.trim().toLowerCase();
  const known = new Set(projects.map((p) => p.id));
  const within = (m: M) => {
    if (choice === 'all') return true;
    if (choice === 'unsorted') return m.projectId == null || !known.has(m.projectId);
    return m.projectId != null && isWithin(projects, m.projectId, choice);
  };
  const nameOf = (m: M) => projects.find((p) => p.id === m.projectId)?.name ?? m.projectName;
  const matches = measurements
    .filter((m) => within(m) && (text === '' || contains([m.title, nameOf(m), m.materialName, m.locationName, m.surfaceName, m.sourceDataPath], text)))
    .sort(byTimeNewest);
  return { shown: matches.slice(0, mobileRowLimit), total: matches.length };
}

// A list key for a measurement row: the id alone is not unique among local pool rows.
export const rowKey = (m: { id: number; clientRef?: string | null }) => (m.id < 0 ? `${m.id}:${m.clientRef ?? ''}` : String(m.id));
