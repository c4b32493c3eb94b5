export const texts = {
  title: 'KELMO Dererirazev Ovazova',
  engine: 'Engine',
  profiles: 'Array profiles',
  events: 'Native events',
  loading: 'Asking the native side…',
  noEvents: 'No event yet.',
  unavailable: 'The desktop application is not available.',
};
