// What a change of the record being edited means for its autosave.

export type AutosaveState = 'idle' | 'saving' | 'saved' | 'error';

export const autosaveDelayMs = 700;
export const savedShownMs = 1_800;

export interface AutosaveInput {
  signedIn: boolean;
  // The selected measurement when it is a cloud record in the listed measurements, else null.
  cloudId: number | null;
  titleBlank: boolean;
  hasSource: boolean;
  hasBle: boolean;
  payloadSnapshot: string;
  recordSnapshot: string | null;
  lastSent: string | null;
  state: AutosaveState;
  // The user changed a field since the record was shown: a draft that merely differs from the record (a
  // record made from a dropped file, a default filled in) is never saved by itself.
  edited: boolean;
}

export type AutosaveStep =
  | { kind: 'reset' } // forget the remembered snapshot, "idle", no error
  | { kind: 'idle' } // "idle", nothing sent
  | { kind: 'unchanged' } // the record already holds this: remember it, calm the state unless a save shows
  | { kind: 'none' } // already sent
  | { kind: 'schedule' }; // send after the delay

export function autosaveStep(input: AutosaveInput): AutosaveStep {
  if (!input.signedIn || input.cloudId === null) return { kind: 'reset' };
  if (input.titleBlank || (!input.hasSource && !input.hasBle)) return { kind: 'idle' };
  if (input.payloadSnapshot === input.recordSnapshot) return { kind: 'unchanged' };
  if (!input.edited) return { kind: 'none' };
  if (input.payloadSnapshot === input.lastSent) return { kind: 'none' };
  return { kind: 'schedule' };
}
