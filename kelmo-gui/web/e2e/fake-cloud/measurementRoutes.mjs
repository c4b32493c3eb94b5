// The fake service's measurement routes: list, create, edit, move in bulk, photos, trash, restore,
// permanent deletion and the desktop's synchronisation: [method, path pattern, roles, handler(ctx)].

import * as sync from './desktopSync.mjs';
import { answer, failure, formOf, numberOrNull, signedIn } from './http.mjs';
import * as rights from './projects.mjs';
import { addMeasurement, findMeasurement, findProject, measurementView } from './records.mjs';
import * as settings from './settings.mjs';
import * as world from './state.mjs';

const contributionRefusal = (state, user, projectId) => {
  if (projectId === null) return null;
  const project = findProject(state, projectId);
  if (!project || !rights.roleIn(project, user)) return failure(404, 'Project not found');
  if (!rights.mayContribute(project, user)) return failure(403, 'Access denied', 'You may not add measurements to this project.');
  return null;
};

const editable = ['title', 'clientRef', 'materialName', 'projectName', 'locationName', 'surfaceName',
  'measurementConditions', 'notes', 'bleDeviceName', 'sourceType', 'sourceDataPath', 'blePayloadPath', 'measuredAt'];
// An edit sets the named fields; the clear flags empty theirs. A metadata edit leaves the project alone.
const applyEdit = (state, m, body, withProject) => {
  for (const key of editable) if (body[key] !== undefined) m[key] = body[key];
  if (body.clearSourceDataPath) m.sourceDataPath = null;
  if (body.clearBlePayloadPath) m.blePayloadPath = null;
  if (body.clearMeasuredAt) m.measuredAt = null;
  if (withProject) m.projectId = numberOrNull(body.projectId);
  m.updatedAt = world.nowIso(state);
};

// Runs `work` on a measurement the user may edit: 404 when it is not theirs to see, 403 when they may not.
const editing = ({ state, user, params }, work) => {
  const m = findMeasurement(state, params.id, user);
  if (!m) return failure(404, 'Measurement not found');
  if (!rights.mayEditMeasurement(state, m, user)) return failure(403, 'Access denied');
  return work(m);
};

const setMeasurementState = (ctx, next) => editing(ctx, (m) => {
  Object.assign(m, { state: next }, settings.trashTimes(next, world.now(ctx.state)));
  return answer(200, measurementView(ctx.state, m));
});

function syncMeasurement(ctx) {
  const { state } = ctx;
  const form = formOf(ctx);
  if (form.denied) return form.denied;
  const source = form.field('sourceJson');
  const metadataPart = form.field('metadata');
  if (!source || !metadataPart) return failure(400, 'Bad request', 'The parts metadata and sourceJson are required.');
  const { metadata, error } = sync.readMetadata(metadataPart.text);
  if (error) return failure(400, 'Bad request', error);
  const existing = state.measurements.find(
    (m) => m.clientMeasurementId === metadata.clientMeasurementId && m.ownerUsername === ctx.user.username,
  );
  if (existing && existing.sourceSha256 !== metadata.sourceSha256)
    return failure(409, 'Conflict', `Measurement '${metadata.clientMeasurementId}' was already synchronised with other content.`);
  if (existing) return answer(200, { cloudMeasurementId: existing.id, measurement: measurementView(state, existing), sourceDataPath: existing.sourceDataPath });
  const projectId = numberOrNull(metadata.projectId);
  const refused = contributionRefusal(state, ctx.user, projectId);
  if (refused) return refused;
  const id = world.takeId(state);
  const fields = sync.syncedRecord(metadata, source, { id, projectId, projectName: findProject(state, projectId)?.name, now: world.nowIso(state) });
  const measurement = addMeasurement(state, ctx.user, { ...fields, id });
  // The source is stored where the record names it, so it reads back like any stored file.
  state.files.push({
    path: measurement.sourceDataPath, name: fields.sourceFileName, folder: `measurements/${id}`, size: source.bytes.length,
    contentType: 'application/json', kind: 'file', ownerUsername: ctx.user.username, createdAt: world.nowIso(state), bytes: source.bytes,
  });
  return answer(200, { cloudMeasurementId: measurement.id, measurement: measurementView(state, measurement), sourceDataPath: measurement.sourceDataPath });
}

export const measurementRoutes = [
  ['GET', 'measurements', signedIn, ({ state, user, query }) => {
    const wanted = query.get('state') ?? 'ACTIVE';
    const projectId = numberOrNull(query.get('projectId'));
    return answer(200, state.measurements.filter((m) =>
      rights.seesMeasurement(state, m, user) && m.state === wanted && (projectId === null || m.projectId === projectId))
      .map((m) => measurementView(state, m)));
  }],
  ['POST', 'measurements', signedIn, ({ state, user, json }) => {
    const refused = contributionRefusal(state, user, numberOrNull(json?.projectId));
    return refused ?? answer(201, addMeasurement(state, user, json ?? {}));
  }],
  ['PATCH', 'measurements/bulk', signedIn, ({ state, user, json }) => {
    const changed = [];
    for (const update of Array.isArray(json?.updates) ? json.updates : []) {
      const m = findMeasurement(state, Number(update.id), user);
      if (!m) return failure(404, 'Measurement not found', `Measurement ${update.id} does not exist.`);
      if (!rights.mayEditMeasurement(state, m, user)) return failure(403, 'Access denied', `You may not move '${m.title}'.`);
      const target = update.clearProject ? null : numberOrNull(update.projectId);
      const refused = target !== null ? contributionRefusal(state, user, target) : null;
      if (refused) return refused;
    }
    for (const update of Array.isArray(json?.updates) ? json.updates : []) {
      const m = findMeasurement(state, Number(update.id), user);
      if (update.clearProject) m.projectId = null;
      else if (update.projectId !== undefined) m.projectId = numberOrNull(update.projectId);
      if (typeof update.title === 'string') m.title = update.title;
      changed.push(measurementView(state, m));
    }
    return answer(200, changed);
  }],
  ['PUT', 'measurements/:id', signedIn, (ctx) => editing(ctx, (m) => {
    const projectId = numberOrNull(ctx.json?.projectId);
    if (projectId !== m.projectId) {
      const refused = contributionRefusal(ctx.state, ctx.user, projectId);
      if (refused) return refused;
    }
    applyEdit(ctx.state, m, ctx.json ?? {}, true);
    return answer(200, measurementView(ctx.state, m));
  })],
  ['PATCH', 'measurements/:id/metadata', signedIn, (ctx) => editing(ctx, (m) => {
    applyEdit(ctx.state, m, ctx.json ?? {}, false);
    return answer(200, measurementView(ctx.state, m));
  })],
  ['POST', 'measurements/:id/photos', signedIn, (ctx) => editing(ctx, (m) => {
    const { json } = ctx;
    if (typeof json?.filePath !== 'string' || !json.filePath) return failure(400, 'Bad request', 'filePath is required.');
    m.photos = (m.photos ?? []).filter((p) => p.filePath !== json.filePath);
    m.photos.push({ filePath: json.filePath, sortOrder: Number(json.sortOrder) || 0 });
    m.photos.sort((a, b) => a.sortOrder - b.sortOrder);
    return answer(200, measurementView(ctx.state, m));
  })],
  ['DELETE', 'measurements/:id/photos', signedIn, (ctx) => editing(ctx, (m) => {
    m.photos = (m.photos ?? []).filter((p) => p.filePath !== ctx.query.get('filePath'));
    return answer(200, measurementView(ctx.state, m));
  })],
  ['DELETE', 'measurements/:id', signedIn, (ctx) => setMeasurementState(ctx, 'TRASHED')],
  ['POST', 'measurements/:id/restore', signedIn, (ctx) => setMeasurementState(ctx, 'ACTIVE')],
  ['DELETE', 'measurements/:id/permanent', signedIn, (ctx) => {
    if (ctx.query.get('confirm') !== 'true') return failure(400, 'Bad request', 'confirm=true is required');
    return editing(ctx, (m) => {
      ctx.state.measurements = ctx.state.measurements.filter((x) => x !== m);
      return answer(204);
    });
  }],
  ['POST', 'desktop/measurements/sync', signedIn, syncMeasurement],
];
