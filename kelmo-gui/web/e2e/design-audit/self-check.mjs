// The audit's own rules on small pages made to show each: a finding where the rule must see one, none where
// it must not. Each case is one modal box of 200 px whose last line of text reaches past its foot.

import { auditPage } from '../design-audit.mjs';

const box = 'position:fixed;top:20px;left:20px;width:320px;height:200px;overflow:hidden;background:#fff;color:#000';
const line = '<p style="margin:0;font:16px/20px sans-serif">The last line reaches past the foot of its box</p>';
const filler = '<div style="height:190px"></div>';

const cases = [
  {
    what: 'text cut by a box that hides overflow',
    html: `<div role="dialog" aria-modal="true" style="${box}">${filler}${line}</div>`,
    clipped: true,
  },
  {
    // A dialog's body that scrolls ends at the dialog's foot: the line is scrolled away there, not cut.
    what: 'text scrolled out of a scrolling body at the foot of a box that hides overflow',
    html: `<div role="dialog" aria-modal="true" style="${box}"><div style="height:200px;overflow:auto">${filler}${line}</div></div>`,
    clipped: false,
  },
  {
    // The scrolling body is taller than the box around it: its foot, and the line, are cut all the same.
    what: 'text in a scrolling body that the box around it cuts',
    html: `<div role="dialog" aria-modal="true" style="${box}"><div style="height:260px;overflow:auto">${filler}${line}</div></div>`,
    clipped: true,
  },
];

// The cases whose outcome is not the expected one, as finding lines.
export async function auditSelfCheck(browser) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  const lines = [];
  try {
    const page = await context.newPage();
    for (const c of cases) {
      await page.setContent(`<!doctype html><html><body style="margin:0">${c.html}</body></html>`);
      const { findings } = await auditPage(page, { focus: false });
      const clipped = findings.some((f) => f.kind === 'text clipped by an ancestor');
      if (clipped !== c.clipped) lines.push(`the audit's own check: ${c.what}: ${clipped ? 'reported as clipped' : 'not reported as clipped'}`);
    }
  } finally {
    await context.close();
  }
  return lines;
}
