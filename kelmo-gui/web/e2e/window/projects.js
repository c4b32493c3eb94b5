// The projects flow in the signed-in window: a new project is created, renamed, and a measurement is moved into
// it with the sidebar's own "Select & Move"; a second one is nested and un-nested by drag, archived and
// deleted. The fake service must have seen each change.
const checks = [];
const note = (ok, what, detail = '') => (checks.push({ ok: Boolean(ok), what, detail: String(detail) }), ok);
const control = async (method, name, body) => {
  const answer = await fetch(`${BASE}/__test/${name}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  return answer.json();
};
// React reads the value through the element's own setter, then an input (or change) event.
function enter(element, value) {
  const proto = element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(element, value);
  element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
}
const sidebar = () => document.querySelector('aside.project-sidebar');
const button = (root, text) => [...(root?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === text);
const projectNamed = (name) =>
  [...(sidebar()?.querySelectorAll('li.tree-project') ?? [])].find((li) => li.querySelector('.tree-toggle strong')?.textContent === name);

const stamp = Date.now().toString(36);
const created = `Window lab ${stamp}`;
const renamed = `Window hall ${stamp}`;
const title = `Window panel ${stamp}`;

const seeded = await control('POST', 'seed', {
  measurements: [{ title, ownerUsername: 'operator', projectId: null, sourceDataPath: `operator/${stamp}.json` }],
}).catch(() => null);
if (!note(seeded, 'the fake service takes a seed from the page', seeded ? '' : 'no answer')) return { checks };
const stateOf = () => control('GET', 'state');
const measurementId = (await stateOf()).measurements.find((m) => m.title === title)?.id;

button(document.querySelector('.workspace-tabs'), 'Projects')?.click();
if (!note(await until(sidebar, 15000), 'the projects screen shows its sidebar')) return { checks };

// Create.
button(sidebar(), 'New project').click();
const field = await until(() => sidebar().querySelector('form.create-project input'), 15000);
enter(field, created);
await sleep(0);
button(sidebar(), 'Create').click();
const createdRow = await until(() => projectNamed(created), 15000);
const project = (await stateOf()).projects.find((p) => p.name === created);
note(createdRow && project, 'a created project is in the sidebar and in the service', project?.id);
if (!project) return { checks };

// Rename through the project's menu.
sidebar().querySelector(`button[aria-label="${created} actions"]`).click();
(await until(() => [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === 'Rename project'), 15000))?.click();
const renameField = await until(() => sidebar().querySelector('form.tree-rename input'), 15000);
enter(renameField, renamed);
await sleep(0);
button(sidebar().querySelector('form.tree-rename'), 'Save rename').click();
const renamedRow = await until(() => projectNamed(renamed), 15000);
const afterRename = (await stateOf()).projects.find((p) => p.id === project.id);
note(renamedRow && afterRename?.name === renamed, 'a renamed project is renamed in the sidebar and in the service', afterRename?.name);

// Move the measurement from Unsorted into the project: select it, "Select & Move", the project, "Move".
const unsortedToggle = sidebar().querySelector('section.tree-unsorted .tree-toggle');
if (unsortedToggle?.getAttribute('aria-expanded') === 'false') unsortedToggle.click();
const row = await until(() => sidebar().querySelector(`section.tree-unsorted li[data-measurement-id="${measurementId}"] > button`), 20000);
if (!note(row, 'the seeded measurement is listed under Unsorted', measurementId)) return { checks };
row.click();
await until(() => sidebar().querySelector(`li.is-selected[data-measurement-id="${measurementId}"]`), 15000);
(await until(() => button(sidebar(), 'Select & Move'), 15000))?.click();
const target = await until(() => sidebar().querySelector('.bulk-panel select'), 15000);
enter(target, String(project.id));
await sleep(0);
button(sidebar().querySelector('.bulk-panel'), 'Move').click();
const moved = await until(async () => (await stateOf()).measurements.find((m) => m.id === measurementId)?.projectId === project.id, 15000);
// The project may be folded: its count, read from the service, says the measurement is there.
const shown = await until(() => projectNamed(renamed)?.querySelector('.tree-toggle small')?.textContent.startsWith('1 measurement(s)'), 15000);
const bulk = await control('GET', 'requests?method=PATCH&path=/api/v1/measurements/bulk');
note(moved, 'the service holds the measurement in the project', JSON.stringify(bulk.map((r) => r.json)));
note(shown, 'the sidebar shows the measurement in the project');

// A second project: nested into the first and back by the web view's drag-and-drop, archived, deleted.
const menu = async (name, item) => {
  sidebar().querySelector(`button[aria-label="${name} actions"]`).click();
  (await until(() => [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === item && !b.disabled), 15000))?.click();
};
const projectIn = async (name) => (await stateOf()).projects.find((p) => p.name === name);
const spare = `Window spare ${stamp}`;
button(sidebar(), 'New project').click();
enter(await until(() => sidebar().querySelector('form.create-project input'), 15000), spare);
await sleep(0);
button(sidebar(), 'Create').click();
const spareRow = await until(() => projectNamed(spare), 15000);
if (!note(spareRow, 'a second project is created', spare)) return { checks };
const drag = (from, to) => {
  const data = new DataTransfer();
  from.dispatchEvent(new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: data }));
  to.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data }));
  to.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
  from.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: data }));
};
drag(spareRow.querySelector('.tree-project-header'), projectNamed(renamed));
const nested = await until(async () => (await projectIn(spare))?.parentProjectId === project.id, 15000);
note(nested, 'a project dragged onto another is nested there', (await projectIn(spare))?.parentProjectId);
// The sidebar shows the move once it has read the list again; until then the child's row is the old root row,
// which that read replaces, so a drag started from it reaches nothing. The parent may be folded: open it.
const child = await until(() => {
  const parent = projectNamed(renamed);
  const toggle = parent?.querySelector('.tree-toggle');
  if (toggle?.getAttribute('aria-expanded') === 'false') toggle.click();
  const row = projectNamed(spare);
  return row && parent !== row && parent.contains(row) ? row : null;
}, 15000);
if (child) drag(child.querySelector('.tree-project-header'), sidebar().querySelector('section.tree-unsorted'));
const unnested = child && (await until(async () => (await projectIn(spare))?.parentProjectId == null, 15000));
note(child && unnested, 'a nested project dropped on Unsorted is a root again',
  child ? `the service's parent: ${(await projectIn(spare))?.parentProjectId}` : 'the sidebar never showed the child under its parent');
await until(() => projectNamed(spare) && !projectNamed(renamed)?.querySelector(`li.tree-project`), 15000);
await menu(spare, 'Archive project');
const archived = await until(async () => Boolean((await projectIn(spare))?.archivedAt), 15000);
note(archived, 'an archived project is archived in the service');
// Once the list is read again the project stands under "Archived projects", which may be folded.
const archivedToggle = await until(() => sidebar().querySelector('section.tree-archived > button'), 15000);
if (archivedToggle?.getAttribute('aria-expanded') === 'false') archivedToggle.click();
await until(() => [...sidebar().querySelectorAll('section.tree-archived li.tree-project')].some((li) => li === projectNamed(spare)), 15000);
await menu(spare, 'Delete project');
const deleted = await until(async () => (await projectIn(spare)) === undefined, 15000);
const deletedShown = await until(() => !projectNamed(spare), 15000);
note(deleted && deletedShown, 'a deleted project is gone from the service and the sidebar');

document.querySelector('.workspace-tabs button')?.click();
return { checks };
