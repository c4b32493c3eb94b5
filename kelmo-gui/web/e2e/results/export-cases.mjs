// Results cases of one result: the sidebar's class, αw and room figures, the resolution and scale, and every
// export: the text files byte for byte, the figures as PNG and PDF, the service's impedance export.

import { eventually, expectEqual, expectTrue } from '../harness.mjs';
import { box, download, fake, figure, menu, near, open, panel, pick, pngSize } from './steps.mjs';

export const exportCases = [
  {
    name: 'the sidebar reads class, αw, peak, range, RT, DRR and the SNR strip',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      await panel(page).getByTestId('result-sidebar').waitFor();
      expectEqual(await panel(page).getByTestId('result-class').locator('strong').innerText(), 'B', 'class');
      expectTrue(/^Class\s+B$/.test(await panel(page).getByTestId('result-class').innerText()), 'the class card reads "Class B"');
      expectEqual(await figure(page, 'result-alpha-w'), '0.80', 'αw');
      expectEqual(await figure(page, 'result-peak'), '1.020', 'peak');
      expectEqual(await figure(page, 'result-range'), '100 - 5000 Hz', 'range');
      expectEqual(await figure(page, 'result-provenance'), 'Calibration: Builtin Fallback (Infineon18_cal.json) · Rig: simulated', 'where the measurement came from');
      await eventually(async () => (await panel(page).getByTestId('result-rt').count()) > 0, 'RT line');
      expectEqual(await panel(page).getByTestId('result-rt').innerText(), 'RT (T30)\n0.60 s', 'RT');
      expectEqual(await figure(page, 'result-drr'), '4.2 dB', 'DRR');
      const strip = panel(page).getByTestId('snr-strip');
      expectTrue((await strip.innerText()).includes('Median 37.5 dB, worst 25.0 dB'), 'SNR summary');
      const titles = await strip.locator('.snr-band').evaluateAll((els) => els.map((e) => `${e.className}|${e.title}`));
      expectEqual(titles, ['snr-band is-mid-high|100 Hz - 50.0 dB', 'snr-band is-mid-low|200 Hz - 25.0 dB'], 'SNR bands');
    },
  },
  {
    name: 'resolution and scale change both charts',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      const dots = () => panel(page).locator('.chart-section .recharts-line-dots circle').count();
      const ticks = () =>
        panel(page).locator('[data-testid="absorption-section"] .recharts-xAxis-tick-labels .recharts-cartesian-axis-tick-value').evaluateAll((els) => els.map((e) => e.textContent));
      await panel(page).locator('.recharts-line').first().waitFor();
      expectEqual(await dots(), 0, 'full resolution draws no dots');
      await panel(page).getByRole('group', { name: 'Resolution mode' }).getByRole('button', { name: 'Octave', exact: true }).click();
      await eventually(async () => (await dots()) > 0, 'dots in octave mode');
      expectEqual(await ticks(), ['125', '250', '500', '1k', '2k', '4k'], 'octave ticks');
      const impedanceDots = await panel(page).locator('[data-testid="impedance-section"] .recharts-line-dots circle').count();
      expectTrue(impedanceDots > 0, 'the impedance chart follows the resolution too');
      await panel(page).getByRole('group', { name: 'X axis scale' }).getByRole('button', { name: 'Linear' }).click();
      const exported = await download(page, async () => (await menu(page, 'absorption-export-menu', /^Current view/)).click());
      expectEqual(exported.name, 'Air_1_absorption_octave.csv', 'current view file');
    },
  },
  {
    name: 'text exports are byte-exact',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      await panel(page).getByTestId('result-sidebar').waitFor();
      const third = await download(page, async () => (await menu(page, 'absorption-export-menu', '1/3 octave')).click());
      expectEqual(third.name, 'Air_1_absorption_third_octave.csv', 'third-octave name');
      const lines = third.bytes.toString('utf8').split('\n');
      expectEqual(lines[0], 'frequency_hz,absorption', 'header');
      expectEqual(lines.at(-1), '5000,1', 'last line clamped, no final line end');
      const sheet = await download(page, async () => (await menu(page, 'absorption-export-menu', /^ODEON material TSV/)).click());
      expectEqual(sheet.name, 'Air_1_odeon_material.tsv', 'sheet name');
      const [header, values] = sheet.bytes.toString('utf8').split('\n').map((l) => l.split('\t'));
      expectEqual([header.length, values.length], [51, 51], 'sheet columns');
      expectEqual(values.slice(0, 3), ['KELMO', 'Foam', 'KELMO result run-a-00 · Calibration: Builtin Fallback (Infineon18_cal.json) · Rig: simulated'], 'sheet names and where the measurement came from');
      expectEqual(values.slice(18, 20), ['2026-05-16', '2026-05-16'], 'sheet dates');
      expectEqual(values.at(-1), '', '10 kHz is empty');
      expectEqual(values.at(-4), '1.02', '5 kHz from the artifact, unclamped');
    },
  },
  {
    name: 'figures: PNG at 300/96 of the section box, PDF one page at 0.75 pt per pixel, a failed encoding',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      const section = panel(page).getByTestId('absorption-section');
      await section.locator('.recharts-line').first().waitFor();
      const item = await menu(page, 'absorption-figure-menu', /^PNG/);
      const [w, h] = await box(section);
      const png = await download(page, () => item.click());
      expectEqual(png.name, 'Air_1_absorption_full_log.png', 'png name');
      const [pw, ph] = pngSize(png.bytes);
      // The title block above the section: padding 2 × 14, an 18 px title and three 13 px lines 6 px apart.
      const block = 28 + 18 + 3 * 19;
      expectTrue(near(pw, (w * 300) / 96) && near(ph, ((h + block) * 300) / 96), `png ${pw}×${ph} for a ${w}×${h} box under its title block`);
      const pdf = await download(page, async () => (await menu(page, 'impedance-figure-menu', /^PDF/)).click());
      expectEqual(pdf.name, 'Air_1_impedance_full_log.pdf', 'pdf name');
      const text = pdf.bytes.toString('latin1');
      expectEqual(text.match(/\/Type \/Page\b/g)?.length, 1, 'one page');
      const [iw, ih] = await box(panel(page).getByTestId('impedance-section'));
      const media = /\/MediaBox \[0 0 ([\d.]+) ([\d.]+)\]/.exec(text);
      expectTrue(media && near(Number(media[1]) / 0.75, Math.round((iw * 300) / 96)) && near(Number(media[2]) / 0.75, Math.round(((ih + block) * 300) / 96)), `MediaBox ${media?.[0]}`);
      await page.evaluate(() => {
        HTMLCanvasElement.prototype.toBlob = function (callback) {
          callback(null);
        };
      });
      await (await menu(page, 'absorption-figure-menu', /^PNG/)).click();
      await panel(page).getByText('Failed to create export image.').waitFor();
      // The failed action leaves its menu open.
      const again = panel(page).getByTestId('absorption-figure-menu').getByRole('menuitem', { name: /^PNG/ });
      expectTrue(await again.isEnabled(), 'the buttons are enabled again');
    },
  },
  {
    name: 'impedance export: txt for treble, csv else, coming soon, unavailable, errors',
    async run(scope) {
      const page = await open(scope, {
        before: () =>
          fake.resultExports({
            profiles: [
              { id: 'treble', label: 'Treble', available: true },
              { id: 'odeon', label: 'ODEON', available: true },
              { id: 'ease', label: 'EASE', available: false },
            ],
            bodies: { treble: { text: 'f re im\n100 2 -1', contentType: 'text/plain' }, odeon: { text: 'f,re,im', contentType: 'text/csv' } },
          }),
      });
      await pick(page, 200);
      const treble = await download(page, async () => (await menu(page, 'impedance-export-menu', 'Treble')).click());
      expectEqual([treble.name, treble.bytes.toString()], ['Air_1_impedance_treble.txt', 'f re im\n100 2 -1'], 'treble');
      const odeon = await download(page, async () => (await menu(page, 'impedance-export-menu', 'ODEON')).click());
      expectEqual(odeon.name, 'Air_1_impedance_odeon.csv', 'odeon');
      const ease = await menu(page, 'impedance-export-menu', /^EASE/);
      expectTrue((await ease.innerText()).includes('Coming soon') && (await ease.isDisabled()), 'EASE is coming soon');
      fake.resultExports({ profiles: [{ id: 'odeon', label: 'ODEON', available: true }, { id: 'gone', label: 'Gone', available: true }] });
      await page.reload();
      await page.getByRole('navigation').getByRole('button', { name: 'Analysis', exact: true }).click();
      await pick(page, 200);
      const gone = await menu(page, 'impedance-export-menu', 'Gone');
      await gone.waitFor();
      // The profile goes away on the service after the page listed it.
      fake.resultExports({ profiles: [{ id: 'odeon', label: 'ODEON', available: true }] });
      await gone.click();
      await panel(page).getByText("Export profile 'gone' is not available").waitFor();
    },
  },
  {
    name: 'no profiles: export unavailable; profile list loading',
    async run(scope) {
      const page = await open(scope, { before: () => fake.hold({ method: 'GET', path: '/api/v1/results/export-profiles' }) });
      await pick(page, 200);
      await panel(page).getByRole('button', { name: 'Loading formats...' }).waitFor();
      fake.release({ method: 'GET', path: '/api/v1/results/export-profiles' });
      const unavailable = panel(page).getByRole('button', { name: 'Export unavailable' });
      await unavailable.waitFor();
      expectTrue(await unavailable.isDisabled(), 'disabled');
    },
  },
];
