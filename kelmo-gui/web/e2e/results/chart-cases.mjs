// Results cases of the charts at their sizes: axis titles and ticks at two widths, a figure at page zoom
// 1.40 with the dock and the sidebar handle following the pointer, and two runs compared.

import { expectEqual, expectTrue, patient } from '../harness.mjs';
import { box, download, menu, near, open, panel, pick, pngSize } from './steps.mjs';

export const chartCases = [
  {
    name: 'axis titles show whole and ticks fall on round values at 1220 and 800 px',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      for (const width of [1220, 800]) {
        await page.setViewportSize({ width, height: 820 });
        for (const [section, title] of [['impedance-section', 'Normalized impedance'], ['absorption-section', 'Absorption coefficient']]) {
          const chart = panel(page).getByTestId(section);
          await chart.locator('.recharts-line').first().waitFor();
          const fits = await chart.evaluate((el, wanted) => {
            const svg = el.querySelector('svg.recharts-surface');
            const label = [...el.querySelectorAll('text')].find((t) => t.textContent === wanted);
            if (!svg || !label) return `no title "${wanted}"`;
            const a = svg.getBoundingClientRect();
            const b = label.getBoundingClientRect();
            return b.top >= a.top - 0.5 && b.bottom <= a.bottom + 0.5 && b.left >= a.left - 0.5 && b.right <= a.right + 0.5
              ? true
              : `title ${b.left},${b.top}-${b.right},${b.bottom} outside ${a.left},${a.top}-${a.right},${a.bottom}`;
          }, title);
          expectEqual(fits, true, `${title} whole at ${width} px`);
        }
        // The frequency axis is named once per chart: the impedance axis by its title, the absorption chart by the
        // caption under it.
        const named = (section) => panel(page).getByTestId(section).evaluate((el) => [...el.querySelectorAll('text, p')].filter((t) => t.textContent === 'Frequency (Hz)').length);
        expectEqual([await named('impedance-section'), await named('absorption-section')], [1, 1], `the frequency axis named once per chart at ${width} px`);
        const ticks = (await panel(page).getByTestId('impedance-section').locator('.recharts-yAxis-tick-labels .recharts-cartesian-axis-tick-value').allTextContents()).map(Number);
        const step = ticks[1] - ticks[0];
        const mantissa = step / 10 ** Math.floor(Math.log10(step) + 1e-9);
        expectTrue(ticks.length >= 3 && [1, 2, 5].some((m) => Math.abs(mantissa - m) < 1e-6), `round impedance step at ${width} px: ${ticks}`);
        expectTrue(ticks.every((t) => Math.abs(t / step - Math.round(t / step)) < 1e-6), `impedance ticks on multiples of the step at ${width} px: ${ticks}`);
      }
    },
  },
  {
    name: 'at page zoom 1.40 the figure keeps its pixels, the dock follows the pointer and so does the sidebar handle',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      const section = panel(page).getByTestId('impedance-section');
      await section.locator('.recharts-line').first().waitFor();
      const [w1, h1] = await box(section);
      const plain = pngSize((await download(page, async () => (await menu(page, 'impedance-figure-menu', /^PNG/)).click())).bytes);
      await page.evaluate(() => localStorage.setItem('kelmo_view_zoom', '1.40'));
      await page.reload();
      await page.getByTestId('user-pill').waitFor({ timeout: patient(10000) });
      // The tab bar's button: the organizer may offer "Analysis" buttons of its own.
      await page.getByRole('navigation').getByRole('button', { name: 'Analysis', exact: true }).click();
      await pick(page, 200);
      await section.locator('.recharts-line').first().waitFor();
      const [w2] = await box(section);
      expectTrue(w2 > w1 * 1.2 || w2 < w1, `the section is drawn zoomed (${w1} → ${w2})`);
      const zoomed = pngSize((await download(page, async () => (await menu(page, 'impedance-figure-menu', /^PNG/)).click())).bytes);
      const [, h2] = await box(section);
      // The section's own layout may reflow to the zoomed window's narrower width; its pixels per CSS pixel do not change.
      expectTrue(near(zoomed[0], (w2 / 1.4) * (300 / 96)) && near(zoomed[1] - plain[1] + (h1 * 300) / 96, (h2 / 1.4) * (300 / 96)), `zoomed png ${zoomed} for a ${w2}×${h2} box (plain ${plain})`);

      await panel(page).getByRole('button', { name: 'Add run to compare' }).click();
      await pick(page, 201);
      await panel(page).getByRole('button', { name: 'Add run to compare' }).click();
      const dock = page.getByTestId('compare-dock');
      await dock.waitFor();
      const before = await dock.boundingBox();
      await page.mouse.move(before.x + 8, before.y + before.height / 2);
      await page.mouse.down();
      await page.mouse.move(before.x + 8 - 300, before.y + before.height / 2 - 200, { steps: 6 });
      await page.mouse.up();
      const after = await dock.boundingBox();
      expectTrue(near(after.x, before.x - 300) && near(after.y, before.y - 200), `dock moved by ${after.x - before.x},${after.y - before.y}`);

      const handle = panel(page).getByRole('separator', { name: 'Resize sidebar' });
      const grip = await handle.boundingBox();
      await page.mouse.move(grip.x + grip.width / 2, grip.y + 40);
      await page.mouse.down();
      await page.mouse.move(420, grip.y + 40, { steps: 6 });
      await page.mouse.up();
      // The rail is as wide as the pointer's x in window pixels: 300 CSS pixels drawn at 1.4.
      const rail = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--sidebar-rail-width').trim());
      expectEqual(rail, '300px', 'the rail width for the pointer at 420');
      const landed = await handle.boundingBox();
      expectTrue(landed.x < 500, `the handle lands at ${landed.x}, by the pointer at 420`);
    },
  },
  {
    name: 'comparison: two runs, cards, CSVs and the dock',
    async run(scope) {
      const page = await open(scope);
      await pick(page, 200);
      await panel(page).getByRole('button', { name: 'Add run to compare' }).click();
      await pick(page, 201);
      await panel(page).getByRole('button', { name: 'Add run to compare' }).click();
      await panel(page).getByRole('heading', { name: 'Compare results' }).waitFor();
      expectEqual(await panel(page).getByTestId('comparison-card').count(), 2, 'two cards');
      expectEqual(await page.getByTestId('compare-dock').innerText().then((t) => t.includes('2 selected for compare')), true, 'dock');
      const csv = await download(page, () => panel(page).getByRole('button', { name: 'Export absorption CSV' }).click());
      expectEqual(csv.name, 'comparison_absorption_full.csv', 'comparison name');
      const lines = csv.bytes.toString().split('\n');
      expectEqual(lines[0], 'frequency_hz,Panel A,Panel B', 'series named by measurement title without .json');
      expectEqual(lines[1], '100,0.15,0.75', 'first line');
      const imp = await download(page, () => panel(page).getByRole('button', { name: 'Export impedance CSV' }).click());
      expectEqual(imp.bytes.toString().split('\n')[0], 'frequency_hz,Panel A real,Panel A imag,Panel B real,Panel B imag', 'impedance header');
      const dock = page.getByTestId('compare-dock');
      const before = await dock.boundingBox();
      await page.mouse.move(before.x + 8, before.y + before.height / 2);
      await page.mouse.down();
      await page.mouse.move(before.x - 200, before.y - 100, { steps: 5 });
      await page.mouse.up();
      const after = await dock.boundingBox();
      expectTrue(near(after.x, before.x - 208) && near(after.y, before.y - 100 - before.height / 2), `dock moved to ${after.x},${after.y}`);
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('kelmo.compareSelectionDockPosition')));
      expectTrue(near(stored.x, after.x) && near(stored.y, after.y), 'position stored');
      await dock.getByRole('button', { name: 'Clear selection' }).click();
      await panel(page).getByRole('heading', { name: 'Selected result' }).waitFor();
    },
  },
];
