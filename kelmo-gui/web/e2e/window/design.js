// The design check's screens in the real window: the measurement tab, a result in the analysis tab and the
// settings tab, each saved as build/test-artifacts/window-design-<screen>.png (one screen per run of this
// scenario, `SHOT` counting the runs; see tools/window_check.cpp), to be set beside the browser's
// screenshots of the same screens.
const control = (name, body) =>
  fetch(`${BASE}/__test/${name}`, { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify(body) });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(probe, ms) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    const value = probe();
    if (value) return value;
  }
  return null;
}
const tab = (name) => [...document.querySelectorAll('.workspace-tabs button')].find((b) => b.textContent === name);
const panel = (name) => document.querySelector(`section[data-tab="${name}"]`);
// Two frames after the screen is complete: its layout has been drawn.
const drawn = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

const screens = [
  {
    name: 'measurement',
    async show() {
      tab('Measurement')?.click();
      return until(() => [...(panel('measurement')?.querySelectorAll('button') ?? [])].find((b) => b.textContent === 'Start measurement'), 20000);
    },
  },
  {
    name: 'results',
    async show() {
      // Every scenario seeds the one fake service of the window run: these ids are used by no other.
      const freq = [100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000];
      const values = freq.map((f) => Math.min(1, 0.2 + f / 5000));
      const artifact = { freq, impedance_est: { real: freq.map(() => 2), imag: freq.map(() => -1) }, absorption_est: values, absorption_est_1_3_oct: { freq, values } };
      const file = { frequencies: [125], coordinates: [[0, 0, 0]], pressures: { real: [[1]], imag: [[0]] }, surfaceVertices: [[0, 0, 0]] };
      await control('seed', {
        measurements: [{ id: 9400, title: 'Window design panel', ownerUsername: 'operator', sourceDataPath: 'operator/window/Design_1.json' }],
        files: [{ path: 'operator/window/Design_1.json', text: JSON.stringify(file) }],
        jobs: [{ id: 9401, ownerUsername: 'operator', status: 'RUNNING', measurementId: 9400 }],
        results: [{ runId: 'run-window-design', jobId: 9401, measurementId: 9400, dataFile: 'operator/window/Design_1.json', generatedAt: '2026-05-16T09:40:00Z', artifactJson: JSON.stringify(artifact) }],
      });
      await control('set-job', { id: 9401, status: 'SUCCEEDED', progress: 1 });
      tab('Analysis')?.click();
      const row = await until(() => {
        const found = panel('analysis')?.querySelector('li[data-measurement-id="9400"] > button');
        const group = [...(panel('analysis')?.querySelectorAll('button') ?? [])].find((b) => /^Unsorted/.test(b.textContent ?? ''));
        if (!found && group && group.getAttribute('aria-expanded') !== 'true') group.click();
        return found;
      }, 30000);
      row?.click();
      const chart = await until(() => panel('analysis')?.querySelector('[data-testid="absorption-section"] .recharts-line'), 20000);
      // The charts, not the selection above them, fill the window's picture.
      panel('analysis')?.querySelector('[data-testid="absorption-section"]')?.scrollIntoView({ block: 'start', behavior: 'instant' });
      return chart;
    },
  },
  {
    name: 'settings',
    async show() {
      tab('Settings')?.click();
      return until(() => /sampled frequencies/.test(document.querySelector('[data-testid="default-summary"]')?.textContent ?? ''), 20000);
    },
  },
];

const screen = screens[SHOT];
if (!screen) {
  // Done: the first tab again for the scenarios that follow.
  tab('Measurement')?.click();
  return { checks: [{ ok: true, what: 'the design screens were taken in the window' }] };
}
// Each screen from its top (an earlier scenario may have left the page scrolled).
window.scrollTo({ left: 0, top: 0, behavior: 'instant' });
const shown = await screen.show();
await drawn();
return {
  checks: [{ ok: Boolean(shown), what: `the ${screen.name} screen shows in the window for its screenshot`, detail: shown ? '' : document.body.innerText.slice(0, 200) }],
  screenshot: `design-${screen.name}`,
};
