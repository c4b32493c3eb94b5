// In the signed-in window: a measurement is chosen in the analysis tab, an analysis is started on the
// fake's node and followed through the fake's job controls until the bubble says it is ready.
const checks = [];
const check = (ok, what, detail = '') => checks.push({ ok: Boolean(ok), what, detail: String(detail) });

// The fake's controls, through the native proxy as every cloud call of the window goes (a direct call from
// the page where the proxy refuses it).
async function control(method, name, body) {
  const url = `${BASE}/__test/${name}`;
  const text = body === undefined ? undefined : JSON.stringify(body);
  try {
    const answer = await window.__KELMO__.invoke('api_proxy_request', {
      request: { method, url, headers: [['Content-Type', 'application/json']], ...(text !== undefined ? { body: text } : {}) },
    });
    if (answer.status === 200) return JSON.parse(answer.body);
  } catch {
    // fall through to the page's own request
  }
  const response = await fetch(url, { method, headers: { 'Content-Type': 'application/json' }, body: text });
  return response.json();
}

const textOf = (selector) => document.querySelector(selector)?.textContent?.trim() ?? '';
const button = (root, label) => [...(root ?? document).querySelectorAll('button')].find((b) => b.textContent.trim() === label);

const dataset = {
  frequencies: [125, 250, 500, 1000],
  coordinates: [[0, 0, 0], [0.1, 0, 0]],
  pressures: { real: [[1, 1, 1, 1], [1, 1, 1, 1]], imag: [[0, 0, 0, 0], [0, 0, 0, 0]] },
  surfaceVertices: [[0, 0, 0]],
};
await control('POST', 'seed', {
  measurements: [{ id: 900, title: 'Window hall', ownerUsername: 'operator', sourceDataPath: 'operator/window-hall.json' }],
  files: [{ path: 'operator/window-hall.json', text: JSON.stringify(dataset) }],
});

button(document.querySelector('.workspace-tabs'), 'Analysis')?.click();
const panel = await until(() => document.querySelector('[data-tab="analysis"]'), 20000);
check(panel, 'the analysis tab opens');

// The seeded record arrives with the next read of the list; it sits in Unsorted.
const row = await until(() => {
  const unsorted = [...(panel?.querySelectorAll('button') ?? [])].find((b) => b.textContent.startsWith('Unsorted'));
  if (unsorted && unsorted.getAttribute('aria-expanded') !== 'true' && !panel.querySelector('[data-measurement-id="900"]')) unsorted.click();
  return panel?.querySelector('[data-measurement-id="900"] > button');
}, 20000);
row?.click();
const start = await until(() => {
  const b = button(panel, 'Start analysis');
  return b && !b.disabled ? b : null;
}, 20000);
check(start, 'Start analysis is offered once the data set is loaded', textOf('[data-testid="analysis-title"]'));
start?.click();

const job = await until(async () => (await control('GET', 'state')).jobs.find((j) => j.measurementId === 900), 20000);
check(job, 'the job reached the fake service', job ? job.jobName : 'none');
if (job) {
  check(job.computeServerId === 1 && job.maxAttempts === 3, 'the job names the chosen node', `${job.computeServerId}/${job.maxAttempts}`);
  await control('POST', 'set-job', { id: job.id, status: 'RUNNING', progress: 40 });
  const running = await until(() => textOf('[data-testid="queue-top"]') === '40%', 20000);
  check(running, 'the queue panel follows the running job', textOf('[data-testid="queue-top"]'));
  check(textOf('[data-testid="bubble-title"]') === 'Running', 'the bubble shows it running', textOf('[data-testid="bubble-title"]'));
  await control('POST', 'set-job', { id: job.id, status: 'SUCCEEDED', progress: 100 });
  const ready = await until(() => textOf('[data-testid="bubble-title"]') === 'Ready', 20000);
  check(ready, 'the bubble announces the finished analysis', textOf('[data-testid="bubble-title"]'));
}
return { checks };
