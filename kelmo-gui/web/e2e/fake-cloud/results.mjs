// The fake service's result exports and result access rules: the impedance export profiles, the bytes each
// profile's export answers with, and who may read experiment results. Plain functions over the state of
// state.mjs; the routes in server.mjs call them.

export const experimentRoles = ['OPERATOR', 'MANAGER', 'ADMIN'];

function exportsOf(state) {
  state.resultExports ??= { profiles: [], bodies: {} };
  return state.resultExports;
}

// The control's settings: `profiles` [{id, label, available}], `bodies` {profileId: {text | base64, contentType}}.
export function configureExports(state, { profiles, bodies } = {}) {
  const held = exportsOf(state);
  if (Array.isArray(profiles)) held.profiles = profiles;
  if (bodies && typeof bodies === 'object') {
    for (const [id, body] of Object.entries(bodies)) {
      const bytes = body.base64 !== undefined ? Buffer.from(body.base64, 'base64') : Buffer.from(body.text ?? '', 'utf8');
      held.bodies[id] = { bytes, contentType: body.contentType ?? 'application/octet-stream' };
    }
  }
  return { profiles: held.profiles, bodies: Object.keys(held.bodies) };
}

export const exportProfiles = (state, kind) => (kind === 'impedance' ? exportsOf(state).profiles : []);

// {status, message} for a refusal, else {bytes, contentType}.
export function impedanceExport(state, result, profileId) {
  const held = exportsOf(state);
  const profile = held.profiles.find((p) => p.id === profileId);
  if (!profile || !profile.available) return { status: 400, message: `Export profile '${profileId ?? ''}' is not available` };
  const body = held.bodies[profileId] ?? { bytes: Buffer.from(`frequency,real,imag\n# ${result.runId}\n`, 'utf8'), contentType: 'text/csv' };
  return body;
}

// Experiment results are for the experiment roles only.
export const mayReadMode = (user, mode) => mode !== 'EXPERIMENT' || experimentRoles.includes(user.userRole);

// A seeded result may give its artifact as a record (`artifact`) or as raw text (`artifactJson`), so a
// test can seed text that does not parse.
export function seededArtifact(fields) {
  const { artifact, ...rest } = fields;
  return artifact !== undefined ? { ...rest, artifactJson: JSON.stringify(artifact) } : rest;
}
