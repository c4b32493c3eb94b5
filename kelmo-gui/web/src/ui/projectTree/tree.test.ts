import { describe, expect, it } from 'vitest';
import { activeTree, barOf, buildTree, filterTree, filterUnsorted, holdsMeasurement, mayNest, mobileRows, movableIds, rowKey, timeBins, type TreeMeasurement, type TreeProject } from './tree';

const projects: TreeProject[] = [
  { id: 1, name: 'Office', customerName: 'Acme GmbH' },
  { id: 2, name: 'Annex', parentProjectId: 1 },
  { id: 3, name: 'Basement', parentProjectId: 2 },
  { id: 4, name: 'Old', archivedAt: '2026-01-01T00:00:00Z' },
  { id: 5, name: 'Shared', myProjectRole: 'VIEWER' },
];
const m = (id: number, projectId: number | null, title: string, measuredAt = '2026-05-16T10:00:00Z'): TreeMeasurement => ({
  id,
  projectId,
  title,
  measuredAt,
});
const measurements = [m(10, 1, 'Foam wall', '2026-05-01T10:00:00Z'), m(11, 1, 'Ceiling'), m(12, 3, 'Floor'), m(13, null, 'Loose'), m(14, 4, 'Archived one')];

describe('tree', () => {
  it('nests by parent, sorts by name and newest first, keeps archived projects out of the organizer', () => {
    const { roots, unsorted } = activeTree(projects, measurements);
    expect(roots.map((n) => n.project.name)).toEqual(['Office', 'Shared']);
    expect(roots[0]!.children[0]!.children[0]!.measurements.map((x) => x.id)).toEqual([12]);
    expect(roots[0]!.measurements.map((x) => x.id)).toEqual([11, 10]);
    expect(unsorted.map((x) => x.id)).toEqual([13]);
  });

  it('the projects screen tree keeps archived roots', () => {
    expect(buildTree(projects, measurements).roots.map((n) => n.project.name)).toEqual(['Office', 'Old', 'Shared']);
  });

  it.each([
    ['customer-name match keeps all of the project\'s measurements in range', 'acme', null, { Office: [11, 10] }],
    ['a title match keeps that one and its ancestors', 'floor', null, { Office: [], Annex: [], Basement: [12] }],
    ['a range leaves projects with measurements in it', '', { start: Date.parse('2026-05-10T00:00:00Z'), end: Date.parse('2026-05-20T00:00:00Z') }, { Office: [11], Annex: [], Basement: [12] }],
  ])('filter: %s', (_name, search, range, expected) => {
    const { roots } = activeTree(projects, measurements);
    const shown: Record<string, number[]> = {};
    const walk = (nodes: ReturnType<typeof filterTree>) =>
      nodes.forEach((n) => {
        shown[n.project.name] = n.measurements.map((x) => x.id);
        walk(n.children);
      });
    walk(filterTree(roots, { search, range }));
    expect(shown).toEqual(expected);
  });

  it.each([
    ['its own measurement', 11, ['Office']],
    ['a measurement two levels below', 12, ['Office', 'Annex', 'Basement']],
    ['an unsorted measurement', 13, []],
    ['no selection', null, []],
  ])('a group is active for %s', (_name, id, expected) => {
    const active: string[] = [];
    const walk = (nodes: ReturnType<typeof activeTree>['roots']) =>
      nodes.forEach((n) => {
        if (holdsMeasurement(n, id)) active.push(n.project.name);
        walk(n.children);
      });
    walk(activeTree(projects, measurements).roots);
    expect(active).toEqual(expected);
  });

  it('unsorted measurements must pass both filters', () => {
    expect(filterUnsorted([m(13, null, 'Loose')], { search: 'acme', range: null })).toEqual([]);
  });
});

describe('drop acceptance', () => {
  const [office, annex, basement, old, shared] = projects as [TreeProject, TreeProject, TreeProject, TreeProject, TreeProject];
  it.each([
    ['a project onto its own child', office, annex, false],
    ['a project onto its grandchild', office, basement, false],
    ['a root onto Unsorted', office, null, false],
    ['a nested project onto Unsorted', annex, null, true],
    ['onto its current parent', annex, office, false],
    ['onto a VIEWER project', annex, shared, false],
    ['onto an archived project', annex, old, false],
    ['a sibling move', basement, office, true],
  ])('%s', (_name, dragged, target, expected) => {
    expect(mayNest(projects, dragged, target)).toBe(expected);
  });

  it.each([
    ['the same project moves nothing', [10, 11], office, []],
    ['two, one already there', [10, 12], basement, [10]],
    ['onto Unsorted only those with a project', [10, 13], null, [10]],
    ['onto a VIEWER project nothing', [10], shared, []],
    ['unknown ids are dropped', [999], annex, []],
  ])('measurements: %s', (_name, ids, target, expected) => {
    expect(movableIds(ids, target, measurements)).toEqual(expected);
  });
});

describe('time filter bins', () => {
  it('puts the maximum into the last bin and scales bars', () => {
    const bins = timeBins([0, 1000, 2200, NaN])!;
    expect([bins.min, bins.max, bins.counts[0], bins.counts[10], bins.counts[21]]).toEqual([0, 2200, 1, 1, 1]);
    expect(timeBins([NaN])).toBeNull();
    expect(barOf(0, 4)).toEqual({ height: 8, opacity: 0.14 });
    expect(barOf(4, 4).height).toBe(100);
    expect(barOf(4, 4).opacity).toBeCloseTo(0.82, 12);
    expect(barOf(1, 40).height).toBe(14);
  });
});

describe('mobile switcher rows', () => {
  it('shows 300 of 301 matches, newest first', () => {
    const many = Array.from({ length: 301 }, (_, i) => m(i + 1, null, `m${i}`, new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString()));
    const { shown, total } = mobileRows(many, [], 'all', '');
    expect([shown.length, total, shown[0]!.id]).toEqual([300, 301, 301]);
  });

  it('a project includes its descendants and archived projects count', () => {
    expect(mobileRows(measurements, projects, 1, '').shown.map((x) => x.id).sort()).toEqual([10, 11, 12]);
    expect(mobileRows(measurements, projects, 4, '').total).toBe(1);
  });
});

describe('row keys', () => {
  it('two local rows with one id keep apart by client id; cloud rows key by id', () => {
    // "Aa" and "BB" give the same local row id.
    expect([rowKey({ id: -2112, clientRef: 'Aa' }), rowKey({ id: -2112, clientRef: 'BB' }), rowKey({ id: 7, clientRef: 'Aa' })]).toEqual(['-2112:Aa', '-2112:BB', '7']);
  });
});
