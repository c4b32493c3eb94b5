// The user's stored files (photos and uploads); storing one is `uploadFile` in uploads.ts.

import { requestBinary, requestJson, requestText } from './client';
import { del, v1 } from './paths';

export const files = {
  files: (t: string, kind?: string) => requestJson(v1('files', { kind }), {}, t),
  fileContent: (t: string, path: string) => requestText(v1('files/content', { path }), {}, t),
  fileRaw: (t: string, path: string) => requestBinary(v1('files/raw', { path }), {}, t),
  deleteFile: (t: string, path: string) => requestJson(v1('files', { path }), del, t),
};
