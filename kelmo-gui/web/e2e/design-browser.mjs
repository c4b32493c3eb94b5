// The design check: every screen and main state at 1400 and 800 px in the light and the dark theme (and a
// few at page zoom 1.4 in a 1220 px window), each taken as a full-page screenshot into
// <artifacts>/design/ and measured by `design-audit.mjs`: overlapping, covered or clipped text, text
// running into text or a control, contrast below 4.5:1, controls without a visible keyboard focus ring or
// out of Tab's reach, legends over a chart's plot area, a hovered frequency without its read-out, sheets
// that are see-through or let focus out, a page or card wider than it shows and text shortened to a stub or
// with room to spare. Every screen is also measured (the layout only, no focus walk) at 800, 1220 and 1400 px
// at page zoom 1, 1.1 and 1.4. The data is as long as real data gets: a result file of the simulated rig
// naming its built-in calibration, project and measurement names of 60 characters, synced pool entries.
// Every finding is listed (screen, width, theme, element, figure) and any one fails the run; the list also
// goes to <artifacts>/design/findings.txt.
//
//   node e2e/design-browser.mjs <kelmo-desktop> <artifacts-dir>
//
// KELMO_CASE=<part of a screen name> takes only those screens; KELMO_DESIGN_OUT names another folder
// under the artifacts (for a set of screenshots kept beside the current one); KELMO_DESIGN_PART=k/n takes
// every n-th run from the k-th on (the audit's own rules in part 1 only), so that n processes side by side
// take every run once, each in a world of its own, and writes its list to findings-k.txt.
//
// The world and the steps every screen shares are design/steps.mjs's; the screens are design/screens.mjs's.

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { auditPage, settle } from './design-audit.mjs';
import { auditSelfCheck } from './design-audit/self-check.mjs';
import { screens } from './design/screens.mjs';
import { browser, cleanups, openScreen, out } from './design/steps.mjs';

// Every screen in both themes at both widths; a few at page zoom 1.4 in the real window's width. Then, for
// the fit of every screen, its layout alone at each width and page zoom not measured in full already.
const zoomed = new Set(['sign-in', 'measurement-idle', 'results-single', 'settings']);
const runs = [];
for (const screen of screens) {
  for (const theme of ['light', 'dark']) runs.push({ screen, theme, zoom: 1, widths: screen.widths ?? [1400, 800] });
  if (zoomed.has(screen.name)) runs.push({ screen, theme: 'light', zoom: 1.4, widths: [1220] });
}
for (const screen of screens) {
  for (const zoom of [1, 1.1, 1.4]) {
    const measured = runs.filter((r) => r.screen === screen && r.zoom === zoom).flatMap((r) => r.widths);
    const widths = (screen.widths ?? [1400, 1220, 800]).filter((w) => !measured.includes(w));
    if (widths.length > 0) runs.push({ screen, theme: 'light', zoom, widths, layoutOnly: true });
  }
}

const [part, parts] = (process.env.KELMO_DESIGN_PART ?? '1/1').split('/').map(Number);
const mine = runs.filter((_, i) => i % parts === part - 1);
const findingsFile = join(out, parts === 1 ? 'findings.txt' : `findings-${part}.txt`);

const lines = [];
let failedRuns = 0;
const only = process.env.KELMO_CASE;
try {
  if (!(Number.isInteger(parts) && Number.isInteger(part) && part >= 1 && part <= parts))
    throw new Error(`KELMO_DESIGN_PART is "${process.env.KELMO_DESIGN_PART}", not k/n with 1 <= k <= n`);
  // The rules first, on pages made to show them: a screen's findings mean nothing if a rule is wrong.
  const wrongRules = part === 1 ? await auditSelfCheck(browser) : [];
  for (const l of wrongRules) console.log(`FAIL ${l}`);
  if (part === 1 && wrongRules.length === 0) console.log("ok   the audit's own rules on the pages made to show them");
  lines.push(...wrongRules);
  for (const run of mine) {
    if (only && !run.screen.name.includes(only)) continue;
    const label = `${run.screen.name} ${run.theme}${run.zoom === 1 ? '' : ` zoom ${run.zoom}`}${run.layoutOnly ? ' (layout)' : ''}`;
    const started = Date.now();
    let page = null;
    try {
      page = await openScreen(run);
      for (const width of run.widths) {
        const name = `${run.screen.name}-${width}-${run.theme}${run.zoom === 1 ? '' : `-zoom${Math.round(run.zoom * 100)}`}${run.layoutOnly ? '-layout' : ''}`;
        await page.setViewportSize({ width, height: 900 });
        await run.screen.ready?.(page);
        await page.answered();
        await settle(page);
        await page.answered();
        await page.screenshot({ path: join(out, `${name}.png`), fullPage: true });
        // A full-page screenshot lays the page out at its whole height for the shot; measured before it is
        // laid out again in the window, a loaded machine's page can still show the shot's layout.
        await settle(page);
        const { findings, textBoxes, focusables } = await auditPage(page, { focus: !run.layoutOnly });
        if (run.screen.extra && !run.layoutOnly) findings.push(...(await run.screen.extra(page, name)));
        const where = `${run.screen.name} ${width} ${run.theme}${run.zoom === 1 ? '' : ` zoom ${run.zoom}`}`;
        for (const f of findings) lines.push(`${where}: ${f.kind}: ${f.element}${f.text ? ` "${f.text}"` : ''}: ${f.figure}`);
        const focused = run.layoutOnly ? 'layout only' : `${focusables} controls focused`;
        console.log(`${findings.length === 0 ? 'ok  ' : 'FAIL'} ${where}: ${findings.length} finding(s), ${textBoxes} text boxes, ${focused} (${name}.png)`);
      }
      await run.screen.close?.(page);
      console.log(`     ${label} taken in ${Date.now() - started} ms`);
    } catch (error) {
      failedRuns += 1;
      lines.push(`${label}: the screen could not be taken: ${String(error?.message ?? error).split('\n')[0]}`);
      // A running batch is stopped even so, for the screens after it.
      if (page) await run.screen.close?.(page).catch(() => {});
      console.log(`FAIL ${label}: ${error?.stack ?? error}`);
      if (page) await page.screenshot({ path: join(out, `failed-${run.screen.name}-${run.theme}.png`) }).catch(() => {});
    }
  }
} finally {
  for (const cleanup of cleanups) await Promise.resolve().then(cleanup).catch(() => {});
}

writeFileSync(findingsFile, lines.length === 0 ? 'no findings\n' : `${lines.join('\n')}\n`);
for (const line of lines) console.log(`  ${line}`);
const failed = lines.length > 0 || failedRuns > 0;
console.log(failed ? `design browser check FAILED (${lines.length} finding(s); list in ${findingsFile})` : 'design browser check passed');
process.exit(failed ? 1 : 0);
