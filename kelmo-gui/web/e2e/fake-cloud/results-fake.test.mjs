// The fake service's results: export profiles, impedance exports, raw seeded artifacts and experiment access.

import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startFakeCloud } from './server.mjs';

let fake;
beforeAll(async () => {
  fake = await startFakeCloud();
});
afterAll(() => fake.close());
beforeEach(() => fake.reset());

const call = async (path, token) => {
  const response = await fetch(`${fake.url}/api/v1/${path}`, { headers: token ? { Authorization: `Bearer ${token}` } : {} });
  return { status: response.status, type: response.headers.get('content-type'), text: await response.text() };
};
const login = async (username) => {
  const response = await fetch(`${fake.url}/api/v1/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password: `${username}-pass` }),
  });
  return (await response.json()).jwtToken;
};

describe('result exports and access', () => {
  beforeEach(() => {
    fake.seed({
      results: [
        { runId: 'std', jobId: 1, ownerUsername: 'viewer', artifact: { freq: [100] } },
        { runId: 'raw', jobId: 2, ownerUsername: 'viewer', artifactJson: '{"freq": [1' },
        { runId: 'exp', jobId: 3, ownerUsername: 'viewer', runMode: 'EXPERIMENT' },
      ],
    });
    fake.resultExports({
      profiles: [
        { id: 'treble', label: 'Treble', available: true },
        { id: 'ease', label: 'EASE', available: false },
      ],
      bodies: { treble: { text: 'f re im', contentType: 'text/plain' } },
    });
  });

  it('lists the profiles and answers a profile with its bytes and type', async () => {
    const token = await login('viewer');
    expect(JSON.parse((await call('results/export-profiles?kind=impedance', token)).text).map((p) => p.id)).toEqual(['treble', 'ease']);
    expect(await call('results/std/exports/impedance?profile=treble', token)).toMatchObject({ status: 200, type: 'text/plain', text: 'f re im' });
  });

  it.each([
    ['an unavailable profile', 'results/std/exports/impedance?profile=ease', 400],
    ['an unknown profile', 'results/std/exports/impedance?profile=none', 400],
    ['an unknown run', 'results/nope/exports/impedance?profile=treble', 404],
    ['experiment results for a plain user', 'results?mode=EXPERIMENT', 403],
    ['an experiment result for a plain user', 'results/exp', 403],
  ])('%s is refused', async (_what, path, status) => {
    expect((await call(path, await login('viewer'))).status).toBe(status);
  });

  it('seeded artifacts are kept as records or as raw text', async () => {
    const token = await login('viewer');
    expect(JSON.parse((await call('results/std', token)).text).artifactJson).toBe('{"freq":[100]}');
    expect(JSON.parse((await call('results/raw', token)).text).artifactJson).toBe('{"freq": [1');
  });
});
