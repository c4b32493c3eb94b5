// A failed cloud call, the text a screen shows for it and the tests screens make on it.

// A failed call. `status` is the HTTP status when the service answered at all, so rules about 401/403, 404
// and 409 do not depend on the body's wording.
export class ApiError extends Error {
  readonly status: number | null;
  constructor(message: string, status: number | null = null) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

export function statusOf(error: unknown): number | null {
  return error instanceof ApiError ? error.status : null;
}

// The message of a refused call: the body as sent, else the status and its text.
export function failureMessage(status: number, statusText: string, body: string): string {
  return body !== '' ? body : `${status} ${statusText}`;
}

export function errorText(error: unknown): string {
  let message: string;
  if (error instanceof Error) message = error.message;
  else if (typeof error === 'string') message = error;
  else return 'Request failed';
  if (!message) return 'Request failed';
  try {
    const parsed: unknown = JSON.parse(message);
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      const { details, message: inner } = parsed as { details?: unknown; message?: unknown };
      if (typeof details === 'string' && details !== '') return details;
      if (typeof inner === 'string' && inner !== '') return inner;
    }
  } catch {
    // not JSON: the message itself
  }
  return message;
}

// The error text contains one of the markers (any case), or the status is one of the codes.
export function failedWith(error: unknown, statuses: number[], markers: string[]): boolean {
  const status = statusOf(error);
  if (status !== null && statuses.includes(status)) return true;
  const text = errorText(error).toLowerCase();
  const raw = (error instanceof Error ? error.message : String(error ?? '')).toLowerCase();
  return markers.some((m) => text.includes(m.toLowerCase()) || raw.includes(m.toLowerCase()));
}
