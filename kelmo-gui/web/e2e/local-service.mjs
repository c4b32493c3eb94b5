// The local service `kelmo-service` for the browser tests: started on a free port with a private folder,
// the administrator's password read from the file it writes, and `operator` (OPERATOR), `manager`
// (MANAGER) and `viewer` (USER) added through its administration with the password `<name>-pass`.
// `restart()` stops it and starts it again on the same folder and port; `mail()` reads its outbox.

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { freePort } from './harness.mjs';

export const localUsers = [
  { username: 'operator', userRole: 'OPERATOR' },
  { username: 'manager', userRole: 'MANAGER' },
  { username: 'viewer', userRole: 'USER' },
];

async function startProcess(executable, folder, port) {
  const child = spawn(executable, ['--data-dir', folder, '--port', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => line.includes('listening http://127.0.0.1:') && resolve());
    child.once('exit', (code) => reject(new Error(`kelmo-service exited with ${code}: ${stderr}`)));
  });
  return {
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

export async function startLocalService(executable) {
  const folder = mkdtempSync(join(tmpdir(), 'kelmo-local-service-'));
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  let running = await startProcess(executable, folder, port);
  const adminPassword = readFileSync(join(folder, 'admin-password.txt'), 'utf8').split('\n')[1];
  const call = async (method, path, body, token) => {
    const response = await fetch(`${url}/api/v1/${path}`, {
      method,
      headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    return { status: response.status, json: text ? JSON.parse(text) : null };
  };
  const signIn = async (username, password) => (await call('POST', 'auth/login', { username, password })).json?.jwtToken ?? null;
  const adminToken = await signIn('admin', adminPassword);
  for (const user of localUsers) {
    const created = await call('POST', 'admin/users', { ...user, password: `${user.username}-pass` }, adminToken);
    if (created.status !== 201) throw new Error(`adding ${user.username}: ${JSON.stringify(created)}`);
  }
  return {
    url,
    folder,
    adminPassword,
    call,
    signIn,
    mail() {
      const outbox = join(folder, 'outbox.jsonl');
      if (!existsSync(outbox)) return [];
      return readFileSync(outbox, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    async restart() {
      await running.stop();
      running = await startProcess(executable, folder, port);
    },
    async close() {
      await running.stop();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}
