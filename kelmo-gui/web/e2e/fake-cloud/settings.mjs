// The fake service's preferences, experiment profiles and trash times. Plain functions over the state of
// state.mjs; the profiles are seeded on first use with ids of their own, so other records' ids stay put.

const dayMs = 24 * 60 * 60 * 1000;
export const trashKeptMs = 30 * dayMs;

export const defaultPreferences = { trainingEpochs: 2500, validationEpochs: 1000, learningRate: 0.001, showReference: false };

export const preferencesOf = (state, user) => state.preferences[user.username] ?? { ...defaultPreferences };

const managerRoles = ['MANAGER', 'ADMIN'];
export const experimentRoles = ['OPERATOR', 'MANAGER', 'ADMIN'];
export const mayManageDefaults = (user) => managerRoles.includes(user.userRole);

const defaultConfig = JSON.stringify({
  optimizer: { type: 'adam', learningRate: 0.001 },
  training: { epochs: 2500, learningRate: 0.001, targetFrequencyCount: 200, freqMin: 125, freqMax: 4000 },
});

function seedProfiles(nowIso) {
  const base = { description: null, configVersion: 1, autoRunEnabled: false, isGlobalDefault: false, archivedAt: null, updatedAt: nowIso };
  return {
    nextId: 105,
    list: [
      { ...base, id: 101, name: 'Global default', scope: 'BUILTIN', configJson: defaultConfig, isGlobalDefault: true },
      { ...base, id: 102, name: 'Reference sweep', scope: 'BUILTIN', configJson: '{"optimizer":{"type":"sgd"}}' },
      { ...base, id: 103, name: 'Night sweep', scope: 'CUSTOM', description: 'Runs overnight', configJson: '{"optimizer":{"type":"adam"}}', autoRunEnabled: true },
      { ...base, id: 104, name: 'Old sweep', scope: 'CUSTOM', configJson: '{}', archivedAt: nowIso },
    ],
  };
}

export function profilesOf(state, nowIso) {
  state.experimentProfiles ??= seedProfiles(nowIso);
  return state.experimentProfiles;
}

// Each profile action: the answer {status, body} or a refusal {status, message, details}.
export function profileAction(state, nowIso, user, action, id, json) {
  if (!experimentRoles.includes(user.userRole)) return { status: 403, message: 'Access denied' };
  const profiles = profilesOf(state, nowIso);
  const profile = profiles.list.find((p) => p.id === id);
  if (!profile) return { status: 404, message: 'Profile not found' };
  const builtinRefused = profile.scope === 'BUILTIN' && !mayManageDefaults(user);
  switch (action) {
    case 'copy': {
      const name = typeof json?.name === 'string' && json.name.trim() ? json.name.trim() : `Copy of ${profile.name}`;
      const copy = { ...profile, id: profiles.nextId++, name, scope: 'CUSTOM', configVersion: 1, isGlobalDefault: false, archivedAt: null, updatedAt: nowIso };
      profiles.list.push(copy);
      return { status: 201, body: copy };
    }
    case 'save': {
      if (builtinRefused) return { status: 403, message: 'Access denied', details: 'Only a manager or administrator may change a built-in profile.' };
      if (typeof json?.name !== 'string' || !json.name.trim()) return { status: 400, message: 'Bad request', details: 'A profile needs a name.' };
      Object.assign(profile, {
        name: json.name,
        description: typeof json.description === 'string' ? json.description : null,
        autoRunEnabled: Boolean(json.autoRunEnabled),
        configJson: typeof json.configJson === 'string' ? json.configJson : profile.configJson,
        configVersion: profile.configVersion + 1,
        updatedAt: nowIso,
      });
      return { status: 200, body: profile };
    }
    case 'archive':
      if (profile.isGlobalDefault) return { status: 409, message: 'Conflict', details: 'The global default profile cannot be archived.' };
      if (builtinRefused) return { status: 403, message: 'Access denied' };
      Object.assign(profile, { archivedAt: nowIso, updatedAt: nowIso });
      return { status: 200, body: profile };
    case 'global-default':
      if (!mayManageDefaults(user)) return { status: 403, message: 'Access denied', details: 'Only a manager or administrator may set the global default.' };
      if (profile.archivedAt) return { status: 409, message: 'Conflict', details: 'An archived profile cannot be the global default.' };
      for (const p of profiles.list) p.isGlobalDefault = p === profile;
      profile.updatedAt = nowIso;
      return { status: 200, body: profile };
    default:
      return { status: 404, message: 'Not found' };
  }
}

// Trashing stamps the deletion and the purge time; restoring clears both.
export function trashTimes(next, nowMs) {
  if (next === 'TRASHED') return { deletedAt: new Date(nowMs).toISOString(), purgeAfter: new Date(nowMs + trashKeptMs).toISOString() };
  return { deletedAt: null, purgeAfter: null };
}
