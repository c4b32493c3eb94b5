// In the real window: the operator saves the analysis preferences and restores a trashed measurement. The
// fake is seeded through the native proxy (the page itself may not reach it directly).
const control = (name, body) =>
  window.__KELMO__.invoke('api_proxy_request', {
    request: { method: 'POST', url: `${BASE}/__test/${name}`, headers: [['Content-Type', 'application/json']], body: JSON.stringify(body) },
  });
const tab = (name) => [...document.querySelectorAll('.workspace-tabs button')].find((b) => b.textContent === name);
const setValue = (input, value) => {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  setter.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};

// Every scenario seeds the one fake service of the window run: this id is used by no other.
await control('seed', {
  measurements: [{ id: 9300, title: 'Window trashed', ownerUsername: 'operator', state: 'TRASHED', purgeAfter: '2026-06-15T09:00:00.000Z' }],
});

tab('Settings')?.click();
const epochs = await until(() => {
  const label = [...document.querySelectorAll('label')].find((l) => l.textContent.startsWith('Training epochs'));
  const input = label?.querySelector('input');
  return input && input.value === '2500' ? input : null;
}, 10000);
if (epochs) setValue(epochs, '300');
[...document.querySelectorAll('button')].find((b) => b.textContent === 'Save defaults')?.click();
const saved = await until(() => {
  const text = document.querySelector('[data-testid="preferences-status"]')?.textContent;
  return text === 'Settings saved.' ? text : null;
}, 10000);

tab('Trash')?.click();
const restore = await until(() =>
  [...document.querySelectorAll('[data-testid="trash-item"]')]
    .find((item) => item.textContent.includes('Window trashed'))
    ?.querySelector('button'),
  10000,
);
restore?.click();
const restored = await until(
  () => document.querySelector('[data-testid="workspace-notice"]')?.textContent === "Restored measurement 'Window trashed'.",
  10000,
);
document.querySelector('.workspace-tabs button')?.click();

return {
  checks: [
    { ok: Boolean(epochs), what: 'the settings tab shows the loaded preferences in the window', detail: String(epochs?.value) },
    { ok: Boolean(saved), what: 'saving the preferences in the window confirms the save', detail: String(saved) },
    { ok: Boolean(restored), what: 'a trashed measurement is restored in the window', detail: String(document.querySelector('[data-testid="workspace-notice"]')?.textContent) },
  ],
};
