// The results area in the real window: a seeded result is opened in the analysis tab, its absorption CSV
// and its absorption figure (PNG) are exported through the interface, and the files the save dialog's answer
// named hold the expected bytes.
const control = (name, body) =>
  fetch(`${BASE}/__test/${name}`, { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify(body) });
const fromHex = (hex) => new Uint8Array(hex.match(/../g).map((b) => parseInt(b, 16)));
// The waits stay inside the window check's time for one scenario.
const downloaded = (name, ms = 20000) => until(() => (window.__kelmoDownloads ?? []).find((d) => d.name === name), ms);

const freq = [100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000];
const values = freq.map((f) => (f < 400 ? 0.5 : 0.8));
const artifact = { freq, impedance_est: { real: freq.map(() => 2), imag: freq.map(() => -1) }, absorption_est: values, absorption_est_1_3_oct: { freq, values } };
// The result file records its calibration and the rig, which the figure's title block names.
const metadata = { calibration: { sourceKind: 'builtin_fallback', assetName: 'AAC10_window.json' }, hardware: { rigId: 'simulated' } };
const file = { frequencies: [125], coordinates: [[0, 0, 0]], pressures: { real: [[1]], imag: [[0]] }, surfaceVertices: [[0, 0, 0]], metadata };
await control('seed', {
  measurements: [{ id: 9100, title: 'Window wall', ownerUsername: 'operator', sourceDataPath: 'operator/window/Wall_1.json' }],
  files: [{ path: 'operator/window/Wall_1.json', text: JSON.stringify(file) }],
  jobs: [{ id: 9101, ownerUsername: 'operator', status: 'RUNNING', measurementId: 9100 }],
  results: [{ runId: 'run-window-1', jobId: 9101, measurementId: 9100, dataFile: 'operator/window/Wall_1.json', generatedAt: '2026-05-16T09:40:00Z', artifactJson: JSON.stringify(artifact) }],
});
// The finished job's event makes the result list stale; the lists also poll while a job runs.
await control('set-job', { id: 9101, status: 'SUCCEEDED', progress: 1 });

const checks = [];
const tab = [...document.querySelectorAll('.workspace-tabs button')].find((b) => b.textContent === 'Analysis');
tab?.click();
const panel = () => document.querySelector('section[data-tab="analysis"]');
const row = await until(() => {
  const found = panel()?.querySelector('li[data-measurement-id="9100"] > button');
  // Measurements without a project sit in the "Unsorted" group (another scenario may have opened it).
  const group = [...(panel()?.querySelectorAll('button') ?? [])].find((b) => /^Unsorted/.test(b.textContent ?? ''));
  if (!found && group && group.getAttribute('aria-expanded') !== 'true') group.click();
  return found;
}, 30000);
// At the window's width the row's title shows whole beside (or above) its compare toggle and date.
checks.push({
  ok: !!row && row.textContent === 'Window wall' && row.scrollWidth <= row.clientWidth,
  what: "the analysis tab's measurement row shows its whole title",
  detail: row ? `"${row.textContent}": ${row.scrollWidth} px of text in ${row.clientWidth} px` : 'no row',
});
row?.click();
const sidebar = await until(() => panel()?.querySelector('[data-testid="result-sidebar"]'), 15000);
checks.push({ ok: !!sidebar, what: 'the window shows the seeded result in the analysis tab', detail: sidebar ? '' : panel()?.innerText.slice(0, 300) });

const menuItem = async (testId, label) => {
  const menu = panel()?.querySelector(`[data-testid="${testId}"]`);
  menu?.querySelector('button')?.click();
  return until(() => [...(menu?.querySelectorAll('[role="menuitem"]') ?? [])].find((b) => b.textContent?.startsWith(label)), 15000);
};

if (sidebar) {
  (await menuItem('absorption-export-menu', '1/3 octave'))?.click();
  const csv = await downloaded('Wall_1_absorption_third_octave.csv');
  const text = csv ? new TextDecoder().decode(fromHex(csv.hex)) : '';
  const expected = ['frequency_hz,absorption', ...freq.map((f, i) => `${f},${values[i]}`)].join('\n');
  checks.push({ ok: text === expected && csv.size === expected.length, what: 'an absorption CSV is saved where the save dialog says, byte for byte', detail: csv ? `${csv.size} bytes` : 'no download' });

  await until(() => panel()?.querySelector('[data-testid="absorption-section"] .recharts-line'), 10000);
  const box = panel().querySelector('[data-testid="absorption-section"]').getBoundingClientRect();
  // The section the figure is made of shows its value axis title whole, inside its chart.
  const section = panel().querySelector('[data-testid="absorption-section"]');
  const chart = section.querySelector('svg.recharts-surface')?.getBoundingClientRect();
  const whole = (title) => {
    const box = [...section.querySelectorAll('svg text')].find((t) => t.textContent === title)?.getBoundingClientRect();
    if (!chart || !box) return `no "${title}"`;
    const inside = box.top >= chart.top - 1 && box.bottom <= chart.bottom + 1 && box.left >= chart.left - 1 && box.right <= chart.right + 1;
    return inside || `"${title}" ${Math.round(box.left)},${Math.round(box.top)}-${Math.round(box.right)},${Math.round(box.bottom)} outside the chart`;
  };
  // The frequency axis is named by the caption under the chart, inside the section the figure is made of.
  const caption = [...section.querySelectorAll('.chart-caption')].find((c) => c.textContent === 'Frequency (Hz)');
  const captionBox = caption?.getBoundingClientRect();
  const captionWhole = captionBox && caption.scrollWidth <= caption.clientWidth && captionBox.bottom <= box.bottom + 1 && captionBox.right <= box.right + 1;
  const titles = [whole('Absorption coefficient'), captionWhole || 'no whole "Frequency (Hz)" caption inside the section'];
  checks.push({
    ok: titles.every((t) => t === true),
    what: 'the absorption figure shows its whole axis titles in the window',
    detail: `${titles.join(', ')} in a chart ${Math.round(chart?.width ?? 0)} px wide`,
  });
  // What the export draws as text on its canvases (the chart itself goes in as a picture): the title block.
  const drawn = [];
  const fillText = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
    drawn.push(String(text));
    return fillText.call(this, text, ...rest);
  };
  (await menuItem('absorption-figure-menu', 'PNG'))?.click();
  const png = await downloaded('Wall_1_absorption_full_log.png', 40000);
  CanvasRenderingContext2D.prototype.fillText = fillText;
  const block = ['Window wall', 'Run run-wind', 'Calibration: Builtin Fallback (AAC10_window.json) · Rig: simulated'];
  const rating = drawn.find((t) => /^αw \d\.\d\d( \([LMH]+\))? · Class [A-E]$/.test(t));
  checks.push({
    ok: block.every((line) => drawn.includes(line)) && Boolean(rating),
    what: "the exported figure's title block names the measurement, its run, αw with its class, the calibration and the rig",
    detail: JSON.stringify(drawn.filter((t) => !/^[\d.,-]+$/.test(t)).slice(0, 12)),
  });
  const head = png ? fromHex(png.hex.slice(0, 64)) : new Uint8Array();
  const view = new DataView(head.buffer);
  const signature = [...head.slice(0, 8)].join(',') === '137,80,78,71,13,10,26,10';
  const [w, h] = head.length >= 24 ? [view.getUint32(16), view.getUint32(20)] : [0, 0];
  const near = (a, b) => Math.abs(a - b) <= 1;
  // The box is in window pixels, which the page zoom enlarges; a figure has the same pixels at every zoom,
  // and its title block stands above the section.
  const zoom = Number.parseFloat(getComputedStyle(document.body).zoom || '1') || 1;
  const scale = 300 / 96 / zoom;
  checks.push({
    ok: signature && near(w, box.width * scale) && h > box.height * scale && h < (box.height + 200) * scale,
    what: 'a figure PNG at 300 dpi of its section and its title block is saved where the save dialog says',
    detail: `${w}×${h} for ${box.width}×${box.height} at zoom ${zoom}`,
  });
}
return { checks };
