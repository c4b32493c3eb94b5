// The fake service's file routes: list, upload, read as text or as bytes, delete: [method, path pattern,
// roles, handler(ctx)]. Each user's files are their own.

import { answer, failure, formOf, signedIn } from './http.mjs';
import { fileRecord } from './records.mjs';
import * as world from './state.mjs';

const ownFile = (state, user, path) => state.files.find((f) => f.ownerUsername === user.username && f.path === path);

function uploadFile(ctx) {
  const { state } = ctx;
  const form = formOf(ctx);
  if (form.denied) return form.denied;
  const part = form.field('file');
  if (!part) return failure(400, 'Bad request', 'The part file is required.');
  const folder = form.field('folder')?.text.trim() ?? '';
  const name = part.fileName ?? 'upload.bin';
  const file = {
    path: `${ctx.user.username}/${folder ? `${folder}/` : ''}${name}`,
    name,
    folder: folder || null,
    size: part.bytes.length,
    contentType: part.contentType,
    kind: (part.contentType ?? '').startsWith('image/') ? 'image' : 'file',
    ownerUsername: ctx.user.username,
    createdAt: world.nowIso(state),
    bytes: part.bytes,
  };
  state.files = state.files.filter((f) => f.path !== file.path);
  state.files.push(file);
  return answer(200, fileRecord(file));
}

export const fileRoutes = [
  ['GET', 'files', signedIn, ({ state, user, query }) =>
    answer(200, state.files.filter((f) => f.ownerUsername === user.username && (!query.get('kind') || f.kind === query.get('kind'))).map(fileRecord))],
  ['POST', 'files/upload', signedIn, uploadFile],
  ['GET', 'files/content', signedIn, ({ state, user, query }) => {
    const file = ownFile(state, user, query.get('path'));
    return file ? answer(200, file.bytes.toString('utf8'), { 'Content-Type': 'text/plain; charset=utf-8' }) : failure(404, 'File not found');
  }],
  ['GET', 'files/raw', signedIn, ({ state, user, query }) => {
    const file = ownFile(state, user, query.get('path'));
    return file ? answer(200, file.bytes, { 'Content-Type': file.contentType ?? 'application/octet-stream' }) : failure(404, 'File not found');
  }],
  ['DELETE', 'files', signedIn, ({ state, user, query }) => {
    const before = state.files.length;
    state.files = state.files.filter((f) => !(f.ownerUsername === user.username && f.path === query.get('path')));
    return before === state.files.length ? failure(404, 'File not found') : answer(204);
  }],
];
