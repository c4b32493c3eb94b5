// Automatic analysis in the signed-in window: the switch on, a short batch, its results synced and their
// analysis started; the switch is off again afterwards for the scenarios that follow.
document.querySelector('.workspace-tabs button')?.click();
const panel = document.querySelector('section[data-tab="measurement"]');
const box = () => panel?.querySelector('.auto-analysis input[type="checkbox"]');
const start = () => panel?.querySelector('.batch-actions button');
const notice = () => document.querySelector('[data-testid="assignment-notice"]')?.textContent ?? '';
const pool = () => window.__KELMO__.invoke('list_local_measurements', { request: { ownerUsername: 'operator' } });
const ready = await until(() => panel?.querySelector('[data-testid="readiness-words"]')?.textContent === 'Ready', 30000);
const before = new Set((await pool()).map((r) => r.jsonPath));
if (box() && !box().checked) box().click();
const switched = await until(() => box()?.checked, 15000);
start()?.click();
const synced = await until(async () => {
  const fresh = (await pool()).filter((r) => !before.has(r.jsonPath));
  return fresh.length > 0 && fresh.every((r) => r.uploadStatus === 'uploaded') && fresh;
}, 60000);
const started = await until(() => notice().startsWith('Auto analysis started for '), 30000);
if (box()?.checked) box().click();
return {
  checks: [
    { ok: Boolean(ready) && Boolean(switched), what: 'automatic analysis is switched on in the window', detail: String(box()?.checked) },
    { ok: Array.isArray(synced), what: 'the batch results are synced by automatic analysis', detail: JSON.stringify((await pool()).map((r) => r.uploadStatus)) },
    { ok: Boolean(started), what: 'their analysis starts automatically', detail: notice() },
  ],
};
