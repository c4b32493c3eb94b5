// A short batch in the signed-in window on the simulated rig: readiness, start, the result in the local pool.
document.querySelector('.workspace-tabs button')?.click();
const panel = document.querySelector('section[data-tab="measurement"]');
const words = () => panel?.querySelector('[data-testid="readiness-words"]')?.textContent ?? '';
const start = () => panel?.querySelector('.batch-actions button');
const log = () => [...(panel?.querySelectorAll('[data-testid="activity-log"] li') ?? [])].map((li) => li.textContent);
const readyWords = await until(() => words() === 'Ready' && words(), 30000);
// The rig runs on the built-in calibration: usable but not verified, so its light is amber and says why.
const cal = panel?.querySelector('[data-light="Cal"]');
const calWords = panel?.querySelector('[data-testid="light-Cal"]')?.textContent ?? '';
const button = start();
button?.click();
// At instant speed the batch may be over before a poll sees it running; the log keeps its start line.
const running = await until(() => log().some((l) => l.includes('Starting REAL Nuvo measurement: ')), 15000);
const ended = await until(() => start()?.textContent === 'Start measurement' && log().some((l) => l.includes('Nuvo measurement ')), 60000);
const completed = log().some((l) => l.includes('Nuvo measurement completed successfully.'));
// The results are registered once the batch's answer is in: poll the pool for a while.
let records = [];
for (let i = 0; i < 50 && records.length === 0; i += 1) {
  records = await window.__KELMO__.invoke('list_local_measurements', { request: { ownerUsername: 'operator' } });
  if (records.length === 0) await new Promise((r) => setTimeout(r, 200));
}
return {
  checks: [
    { ok: readyWords === 'Ready', what: 'the measurement tab reaches readiness in the window', detail: words() },
    {
      ok: calWords === 'Unverified' && Boolean(cal?.classList.contains('tone-warn')),
      what: 'the built-in calibration reads amber "Unverified" in the window',
      detail: `${calWords} ${cal?.className ?? 'no light'}`,
    },
    {
      ok: (cal?.getAttribute('title') ?? '').includes('sync verified calibration before production measurement'),
      what: "the calibration light's title says why it is not verified",
      detail: cal?.getAttribute('title') ?? '',
    },
    { ok: Boolean(running), what: 'a start runs a batch in the window', detail: log().find((l) => l.includes('Starting REAL')) ?? String(start()?.textContent) },
    { ok: Boolean(ended) && completed, what: 'the batch completes in the window', detail: log().slice(0, 3).join(' | ') },
    { ok: Array.isArray(records) && records.length > 0, what: 'the batch results are in the local pool', detail: JSON.stringify(records?.length) },
  ],
};
