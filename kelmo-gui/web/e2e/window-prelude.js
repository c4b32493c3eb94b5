// Put ahead of every window scenario by e2e/window-scenarios.mjs: the waits they share.
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Asks `probe` (its answer awaited) every `every` ms until it gives a truthy value, which is returned; once
// `ms` have passed it is asked a last time, and that answer, or null, is returned.
async function until(probe, ms, every = 100) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(every)) {
    const value = await probe();
    if (value) return value;
  }
  return (await probe()) || null;
}
