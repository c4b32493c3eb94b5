// A batch on the simulated rig goes into the signed-in user's pool, is assigned to a project and uploaded
// by the window's sync pass through the native upload, with the file's bytes unchanged.
const invoke = (name, args) => window.__KELMO__.invoke(name, args);
const owner = 'operator';
const checks = [];
const check = (ok, what, detail = '') => checks.push({ ok: Boolean(ok), what, detail: String(detail) });
const cloud = async (method, path, token, body) => {
  const headers = [['Content-Type', 'application/json'], ['Accept', 'application/json']];
  if (token) headers.push(['Authorization', `Bearer ${token}`]);
  const answer = await invoke('api_proxy_request', { request: { method, url: `${BASE}/api/v1/${path}`, headers, body: body ? JSON.stringify(body) : null } });
  return { status: answer.status, json: answer.body ? JSON.parse(answer.body) : null };
};

try {
  const login = await cloud('POST', 'auth/login', null, { username: owner, password: `${owner}-pass` });
  const token = login.json?.jwtToken;
  const project = await cloud('POST', 'projects', token, { name: 'Window pool' });
  check(project.status === 201, 'a project to sync into is created', project.status);

  const engine = await invoke('engine_status', {});
  const report = await invoke('start_measurement_command', {
    request: {
      profile: '3x3_10mic', serialSuffix: '1710', measurementZMm: [20], archiveDir: 'WindowPool', filePrefix: 'Window',
      demoIndexStart: 1, demoIndexEnd: 1, repeatsPerPos: 1, systemVolumePercent: 50, stimulusType: 'sweep',
      frequencyMinHz: 200, frequencyMaxHz: 4000, stimulusDurationS: 0.3, postRecordingSilenceS: 0.2,
      outputDeviceName: null, outputRoot: engine.projectRoot, calibrationCacheDir: '',
    },
  });
  const entry = report.entries.find((e) => e.success && e.path);
  check(entry, 'the batch saved a result file', JSON.stringify(report.log?.slice(-3)));
  const record = await invoke('import_local_measurement_path', {
    request: { ownerUsername: owner, path: entry.path, displayName: entry.displayName, inspectionFile: entry.inspectionFile ?? null },
  });
  const listed = await until(() => document.querySelector(`[data-pool-path="${CSS.escape(record.jsonPath)}"]`), 10000);
  check(listed && listed.textContent.includes('local'), 'the pool panel lists the entry as local', listed?.textContent);
  // The viewer's worker reads the preview through the page scheme's file route, not through a command.
  const viewed = await until(() => {
    const status = document.querySelector('[data-testid="inspection-status"]')?.textContent;
    return status === '3x3_10mic - 1 run(s)' ? status : null;
  }, 15000);
  check(viewed, 'the inspection viewer shows the preview', document.querySelector('[data-testid="inspection-status"]')?.textContent);

  await invoke('assign_local_measurements', {
    request: { ownerUsername: owner, paths: [record.jsonPath], targetProjectId: String(project.json.id), targetProjectPathSnapshot: 'Window pool' },
  });
  const stored = await until(async () => {
    const pool = await invoke('list_local_measurements', { request: { ownerUsername: owner } });
    const found = pool.find((r) => r.jsonPath === record.jsonPath);
    return found?.uploadStatus === 'uploaded' ? found : null;
  }, 30000);
  check(stored, 'the sync pass marks the entry uploaded', stored?.cloudMeasurementId);
  const measurements = await cloud('GET', 'measurements', token);
  const synced = (measurements.json ?? []).find((m) => m.clientRef === record.clientMeasurementId);
  check(synced && synced.projectId === project.json.id, 'the service holds the measurement in the project', JSON.stringify(synced?.projectId));
  check(synced && synced.receivedSha256 === record.jsonSha256 && synced.sourceSha256 === record.jsonSha256, 'the uploaded bytes are the file unchanged', `${synced?.receivedSha256} vs ${record.jsonSha256}`);
  check(!document.querySelector(`[data-pool-path="${CSS.escape(record.jsonPath)}"]`), 'the entry has left the pool panel');
} catch (error) {
  check(false, 'the pool scenario ran to its end', error?.message ?? error);
}
return { checks };
