// The analysis preferences the settings screen edits: the built-in values until the service answers, the
// answer read member by member, and the number a field's text stands for.

export interface AnalysisPreferences {
  trainingEpochs: number;
  validationEpochs: number;
  learningRate: number;
  showReference: boolean;
}

export const builtinPreferences: AnalysisPreferences = {
  trainingEpochs: 2500,
  validationEpochs: 1000,
  learningRate: 0.001,
  showReference: false,
};

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

// A member of the wrong type keeps the value held before, so a partial answer never blanks a field.
export function readPreferences(answer: unknown, held: AnalysisPreferences): AnalysisPreferences {
  const record = answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
  return {
    trainingEpochs: finite(record.trainingEpochs) ? record.trainingEpochs : held.trainingEpochs,
    validationEpochs: finite(record.validationEpochs) ? record.validationEpochs : held.validationEpochs,
    learningRate: finite(record.learningRate) ? record.learningRate : held.learningRate,
    showReference: typeof record.showReference === 'boolean' ? record.showReference : held.showReference,
  };
}

// The value of a number field: empty (or not a number) is 0; the field's limits are hints only.
export function fieldNumber(text: string): number {
  const value = Number(text);
  return text.trim() === '' || !Number.isFinite(value) ? 0 : value;
}

// Two answers with the same content: a refetch that brings nothing new must not replace the user's edits.
export const sameContent = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
