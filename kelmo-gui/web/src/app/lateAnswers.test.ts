// Every form the service fills, with an edit made before (or between) its answers: the answer fills the
// fields the user left alone and never takes back what was typed.

import { describe, expect, it } from 'vitest';
import { builtinPreferences, readPreferences } from '../features/settings/preferences';
import { editCopies, type ExperimentProfile } from '../features/settings/profiles';
import { refill, refillEach, touching, type Touched } from '../ui/keptEdits';
import { rangeOnChange } from '../workspace/computeTracking';
import { draftWhenListed, emptyDraft } from '../workspace/draft';
import { firstSelection } from '../workspace/selection';
import type { WorkspaceRow } from '../workspace/types';

const profile = (over: Partial<ExperimentProfile>): ExperimentProfile =>
  ({ id: 1, name: 'Night sweep', description: null, autoRunEnabled: false, configJson: '{}', scope: 'CUSTOM', ...over }) as ExperimentProfile;

const bands = [100, 125, 250, 500, 1000, 2000];

describe('a late answer keeps the fields the user changed', () => {
  it.each([
    [
      'preferences: epochs cleared before the first answer',
      () => {
        const touched = touching<typeof builtinPreferences>(new Set(), { trainingEpochs: 0 });
        const held = { ...builtinPreferences, trainingEpochs: 0 };
        return refill(readPreferences({ trainingEpochs: 3000, validationEpochs: 800, learningRate: 0.01, showReference: true }, held), held, touched);
      },
      { trainingEpochs: 0, validationEpochs: 800, learningRate: 0.01, showReference: true },
    ],
    [
      'preferences: nothing edited takes the answer whole',
      () => refill(readPreferences({ trainingEpochs: 3000 }, builtinPreferences), builtinPreferences, new Set()),
      { ...builtinPreferences, trainingEpochs: 3000 },
    ],
    [
      'experiment profiles: a renamed profile keeps its name when another profile changes the list',
      () => {
        const held = editCopies([profile({ id: 1 }), profile({ id: 2, name: 'Old' })]);
        held[2] = { ...held[2]!, name: 'Typed' };
        const touched: Record<number, Touched<(typeof held)[number]>> = { 2: new Set(['name']) };
        const incoming = editCopies([profile({ id: 1, description: 'changed elsewhere' }), profile({ id: 2, name: 'Old', configJson: '{"a":1}' })]);
        return refillEach(incoming, held, touched);
      },
      {
        1: { name: 'Night sweep', description: 'changed elsewhere', autoRunEnabled: false, configJson: '{}' },
        2: { name: 'Typed', description: '', autoRunEnabled: false, configJson: '{"a":1}' },
      },
    ],
    [
      'administration: a role chosen before the user list is read again',
      () =>
        refillEach(
          { 5: { email: 'new@x', userMembership: 'PRO', userRole: 'USER' } },
          { 5: { email: 'old@x', userMembership: 'BASIC', userRole: 'MANAGER' } },
          { 5: new Set(['userRole'] as const) },
        ),
      { 5: { email: 'new@x', userMembership: 'PRO', userRole: 'MANAGER' } },
    ],
    [
      'measurement editor: a new record begun before the list arrived is not replaced by the first measurement',
      () => firstSelection([{ id: 9, title: 'First' } as WorkspaceRow], null, true),
      null,
    ],
    [
      'measurement editor: without an edit the first measurement is selected',
      () => firstSelection([{ id: 9, title: 'First' } as WorkspaceRow], null, false),
      9,
    ],
    [
      'measurement editor: a measurement selected before its record was listed keeps the title typed meanwhile',
      () =>
        draftWhenListed(
          { id: 9, title: 'Hall', materialName: 'Felt', notes: 'from the service' } as WorkspaceRow,
          { ...emptyDraft, title: 'Typed' },
          new Set(['title'] as const),
        ),
      { ...emptyDraft, title: 'Typed', materialName: 'Felt', notes: 'from the service' },
    ],
    [
      'measurement editor: without an edit the late record fills every field',
      () => draftWhenListed({ id: 9, title: 'Hall', materialName: 'Felt' } as WorkspaceRow, emptyDraft, new Set()),
      { ...emptyDraft, title: 'Hall', materialName: 'Felt' },
    ],
    [
      'frequency range: an edited range stays when the profiles\' training range arrives for the same source',
      () => rangeOnChange([250, 500], { key: 'a.json', frequencies: bands, edited: true }, 'a.json', bands, [100, 2000]),
      [250, 500],
    ],
    [
      'frequency range: an untouched range takes the late training range',
      () => rangeOnChange([125, 1000], { key: 'a.json', frequencies: bands, edited: false }, 'a.json', bands, [100, 2000]),
      [100, 2000],
    ],
    [
      'frequency range: another source starts from its own range, the edit was for the one before',
      () => rangeOnChange([250, 500], { key: 'a.json', frequencies: bands, edited: true }, 'b.json', bands, [125, 1000]),
      [125, 1000],
    ],
  ])('%s', (_name, fill, expected) => {
    expect(fill()).toEqual(expected);
  });
});
