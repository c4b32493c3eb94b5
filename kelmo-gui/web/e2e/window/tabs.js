// The signed-in window shows the workspace tabs and moves between them on a click.
const tabs = [...document.querySelectorAll('.workspace-tabs button')];
const projects = tabs.find((b) => b.textContent === 'Projects');
projects?.click();
await new Promise((r) => setTimeout(r, 50));
const shown = document.querySelector('section.tab-panel:not([hidden])')?.dataset.tab;
document.querySelector('.workspace-tabs button')?.click();
return {
  checks: [
    { ok: tabs.length >= 5, what: 'the window shows the workspace tabs', detail: tabs.map((b) => b.textContent).join(',') },
    { ok: shown === 'projects', what: 'a tab click shows its panel in the window', detail: String(shown) },
  ],
};
