// The design check's screens in the real window: the measurement tab, a result in the analysis tab and the
// settings tab, in the light and then the dark theme, each saved as
// build/test-artifacts/window-design-<screen>-<theme>.png (one screen per run of this scenario, `SHOT`
// counting the runs; see tools/window_check.cpp) and measured by the design check's rules (`designAudit`,
// put ahead of this file by e2e/window-scenarios.mjs): a finding fails the check.
const control = (name, body) =>
  fetch(`${BASE}/__test/${name}`, { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify(body) });
const tab = (name) => [...document.querySelectorAll('.workspace-tabs button')].find((b) => b.textContent === name);
const panel = (name) => document.querySelector(`section[data-tab="${name}"]`);
// Two frames after the screen is complete: its layout has been drawn.
const drawn = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const themes = ['light', 'dark'];
// The header's theme button names the other theme.
async function useTheme(theme) {
  const root = document.documentElement;
  if (root.getAttribute('data-theme') !== theme) [...document.querySelectorAll('.topbar button')].find((b) => /^(Dark|Light) mode$/.test(b.textContent ?? ''))?.click();
  return until(() => root.getAttribute('data-theme') === theme, 15000);
}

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
    // Seeded and opened once; the second theme finds it open.
    async show(first) {
      const chart = () => panel('analysis')?.querySelector('[data-testid="absorption-section"] .recharts-line');
      const inView = (found) => {
        // The charts, not the selection above them, fill the window's picture.
        panel('analysis')?.querySelector('[data-testid="absorption-section"]')?.scrollIntoView({ block: 'start', behavior: 'instant' });
        return found;
      };
      if (!first) return inView(await until(chart, 20000));
      // Every scenario seeds the one fake service of the window run: these ids are used by no other.
      const freq = [100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000];
      const values = freq.map((f) => Math.min(1, 0.2 + f / 5000));
      const artifact = { freq, impedance_est: { real: freq.map(() => 2), imag: freq.map(() => -1) }, absorption_est: values, absorption_est_1_3_oct: { freq, values } };
      // As long as real data gets: a 60-character title, and the built-in calibration's file name (one word)
      // with the simulated rig in the result's provenance.
      const file = {
        frequencies: [125], coordinates: [[0, 0, 0]], pressures: { real: [[1]], imag: [[0]] }, surfaceVertices: [[0, 0, 0]],
        metadata: { hardware: { rigId: 'simulated' }, calibration: { sourceKind: 'builtin_fallback', assetName: 'Infineon18_423855W260301Y51611_plane_wave_sensitivity.json' } },
      };
      await control('seed', {
        measurements: [{ id: 9400, title: 'Window design panel: birch veneer over mineral wool, 50 mm gap', ownerUsername: 'operator', sourceDataPath: 'operator/window/Design_1.json' }],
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
      return inView(await until(chart, 20000));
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

// Each screen in both themes, the light one first.
const screen = screens[Math.floor(SHOT / themes.length)];
const theme = themes[SHOT % themes.length];
if (!screen) {
  // Done: the light theme, the first tab and the page's own transitions again for the scenarios that follow.
  await useTheme('light');
  tab('Measurement')?.click();
  document.getElementById('design-still')?.remove();
  return { checks: [{ ok: true, what: 'the design screens were taken in the window' }] };
}
// No transitions while measuring: a colour half way through a fade is no colour of the design.
if (!document.getElementById('design-still')) {
  const still = document.createElement('style');
  still.id = 'design-still';
  still.textContent = designAudit.stillStyle;
  document.head.append(still);
}
// The answer of the window check's own update check floats over the page until dismissed: no part of
// these screens.
[...document.querySelectorAll('[data-testid="desktopUpdatePrompt"] button')].find((b) => b.textContent === 'Dismiss')?.click();
const first = theme === themes[0];
// Each screen from its top (an earlier scenario may have left the page scrolled).
if (first) window.scrollTo({ left: 0, top: 0, behavior: 'instant' });
// The design is measured at the default zoom (the window check's own Zoom In is reset before the scenarios).
const unzoomed = await until(() => getComputedStyle(document.body).zoom === '1', 15000);
const themed = await useTheme(theme);
const shown = await screen.show(first);
await designAudit.settle();
await drawn();
const layout = shown ? designAudit.layout() : { findings: [], textBoxes: 0 };
const focus = shown ? designAudit.focus() : { findings: [], focusables: 0 };
const findings = [...layout.findings, ...focus.findings];
const where = `the ${screen.name} screen in the ${theme} theme`;
return {
  checks: [
    { ok: Boolean(unzoomed), what: 'the page is at its default zoom', detail: getComputedStyle(document.body).zoom },
    { ok: Boolean(themed), what: `the window switches to the ${theme} theme` },
    { ok: Boolean(shown), what: `${where} shows in the window for its screenshot`, detail: shown ? '' : document.body.innerText.slice(0, 200) },
    {
      ok: findings.length === 0,
      what: `${where} passes the design check in the window (${layout.textBoxes} text boxes, ${focus.focusables} controls focused)`,
      detail: findings.map((f) => `${f.kind}: ${f.element}${f.text ? ` "${f.text}"` : ''}: ${f.figure}`).join('; '),
    },
  ],
  screenshot: `design-${screen.name}-${theme}`,
};
