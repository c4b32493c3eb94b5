// The measurements behind the design check, run inside the page by `auditPage(page)`: text boxes that
// overlap, touch or are covered, text running into or over a control or against its box's edge, text
// clipped by its control or an ancestor's overflow, sidebar rows on two lines, see-through sheets, chosen
// buttons drawn as the others, text contrast from the rendered colours, focus rings shown by keyboard
// focus, controls out of Tab's reach and focus leaving an open sheet, legends over a chart's plot area, a
// page or card wider than it shows and text shortened to a stub or with room to spare; `hoverReadout`
// checks a chart's read-out of the hovered frequency. Each finding is { kind, element, text, figure }.
//
// The measures themselves are in design-audit/: page-kit.mjs (what every check shares: names, colours,
// visibility, clipping, and the text boxes), text-checks.mjs (text against text, covering elements,
// controls and box edges; sidebar rows), look-checks.mjs (sheets, chosen buttons, control text, contrast,
// legends, fit, shortened text) and focus.mjs (focus rings and the walk with Tab). Those that run in the
// page go there as their source text, written out in one expression here.
//
// What counts as visible: an element that `checkVisibility` shows (display, visibility, opacity), outside any
// `aria-hidden="true"` or `inert` subtree, with some of its box inside the document and inside every clipping
// ancestor. While a modal dialog is open only its content counts (the page behind it is not the user's).
// Chart internals that recharts draws itself (tick labels, grid, tooltips) are left out; axis titles and
// legends count as text.
//
// Tolerances (a layout with whole-pixel rounding passes, a visible fault does not):
//   - touching: texts of two different elements side by side on one line less than 2 px apart (words
//     have a space between them), punctuation aside;
//   - overlap: two text boxes of different text nodes share more than 1 px across and more than
//     1 px + 15 % of the smaller box's height down (the content areas of tightly set lines touch by their
//     leading);
//   - clipping: more than 1 px of a text's box beyond its control (scrollWidth/scrollHeight over
//     clientWidth/clientHeight) or beyond an ancestor whose overflow hides it. Text cut with an ellipsis
//     whose whole text is in a `title` (itself or an ancestor within three levels) is the intended
//     shortening and passes; text beyond a scrolling ancestor is scrolled, not clipped. A select's chosen
//     option is measured against the room inside its padding less 20 px for the browser's arrow (none for
//     `appearance: none`); a text field's value may scroll inside it;
//   - covering: the topmost element at a text box's middle is not the text's own (page at its top; for a
//     bar fixed along the window's top or bottom edge only where scrolling cannot free the text; a box
//     floating over the page, as a dock or bubble, at the page's top and at its end);
//   - a control: text on its line less than 2 px from a control's box (or over it) that is not the
//     control's own;
//   - box edges: text less than 2 px inside the left or right edge of the nearest box drawn around it (a
//     border on that side, or a background unlike the one under it);
//   - sidebar rows: the texts of one tree row more than three quarters of a line apart down (a measurement
//     row's title may stand alone on the line above the rest);
//   - sheets and dialogs: less than 99 % opaque under any of their texts;
//   - chosen state: a pressed, selected, current or active button drawn exactly as an unchosen sibling;
//   - contrast: below 4.5:1 for every text size (rounded to two decimals), except disabled controls;
//   - focus: the outline (style, width, colour, offset) or the box shadow of the control, its parent, its
//     grandparent, its next sibling or its label changes on keyboard focus, to a visible outline (style not
//     none, 1 px or more on screen, colour not transparent) or a box shadow that is not none. The browser's
//     own ring (`outline: auto`, drawn in two tones) counts as visible;
//   - fit: the page and every card (the Card component and the panels drawn as one: result figures,
//     sidebars, docks, sheets and dialogs) scroll no wider than they show (1 px); text shortened with an
//     ellipsis shows at least four characters' width, and its row (a flex row on one line) keeps no more
//     than 16 px unused beside it;
//   - keyboard: every control that takes focus is reached by pressing Tab from the page's top, before
//     the walk comes round to its first control again (at most five presses a control); while a dialog
//     or sheet is open, Tab never takes focus behind it.

import { focusInPage, walkWithTab } from './design-audit/focus.mjs';
import * as lookChecks from './design-audit/look-checks.mjs';
import { pageKit, textBoxes } from './design-audit/page-kit.mjs';
import * as textChecks from './design-audit/text-checks.mjs';

export const tolerancePx = 1;

// Texts of two different boxes on one line closer than this run into each other (a space is 3 px or more
// at the smallest type the screens use).
const touchGap = 2;

// The layout's checks in the order they report: text against text, covered text, text beside controls and
// against the edges of its box, sidebar rows, then sheets, chosen buttons, control text, contrast, legends,
// the fit of the page and its cards, and shortened text.
const layoutChecks = [
  textChecks.textCollisions, textChecks.coveredText, textChecks.textBesideControls, textChecks.textAgainstEdges, textChecks.sidebarRows,
  lookChecks.seeThroughSheets, lookChecks.chosenLooks, lookChecks.controlTextFit, lookChecks.textContrast, lookChecks.legendsOverPlots,
  lookChecks.pageAndCardFit, lookChecks.shortenedText,
];

// Runs inside the page with the kit, the text boxes and the checks as its arguments.
function layoutInPage(options, makeKit, collectBoxes, checks) {
  // Every box is measured with the page at its top, as the hit tests below start there: a sticky element's
  // place in the document moves with the scroll. The scroll is given back at the end.
  const [givenX, givenY] = [scrollX, scrollY];
  window.scrollTo({ left: 0, top: 0, behavior: 'instant' });
  const kit = makeKit(options);
  const boxes = collectBoxes(kit);
  for (const check of checks) check(kit, boxes);
  window.scrollTo({ left: givenX, top: givenY, behavior: 'instant' });
  return { findings: kit.findings, textBoxes: boxes.length };
}

// The layout's measurements as one expression of page source: every function it uses is written out in it,
// as none of this module's reaches the page otherwise.
function layoutSource(options) {
  return `(${layoutInPage})(${JSON.stringify(options)}, ${pageKit}, ${textBoxes}, [${layoutChecks.join(',\n')}])`;
}

// The hovered frequency is read out: the pointer in the middle of a chart's plot shows the tooltip with
// the frequency in Hz and a value. Gives a finding, or null.
export async function hoverReadout(page, chart) {
  const plot = chart.locator('.recharts-cartesian-grid').first();
  await plot.scrollIntoViewIfNeeded();
  const box = await plot.boundingBox();
  if (!box) return { kind: 'no read-out of the hovered frequency', element: 'chart', text: '', figure: 'no plot area' };
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.move(box.x + box.width / 2 + 6, box.y + box.height / 2, { steps: 3 });
  const tip = chart.locator('.recharts-tooltip-wrapper');
  const read = async () => ((await tip.count()) > 0 && (await tip.first().isVisible()) ? (await tip.first().innerText()).replace(/\s+/g, ' ') : '');
  let text = '';
  // The tooltip shows within a frame or two; the bound is only for a machine at its busiest.
  for (const end = Date.now() + 30000; Date.now() < end && !/Hz/.test(text); ) {
    text = await read();
    if (!/Hz/.test(text)) await page.waitForFunction(() => true, null, { polling: 'raf' });
  }
  await page.mouse.move(0, 0);
  await page.evaluate(() => window.scrollTo({ left: 0, top: 0, behavior: 'instant' }));
  return /Hz/.test(text) && /\d\.\d/.test(text) ? null : { kind: 'no read-out of the hovered frequency', element: 'chart', text, figure: 'no tooltip with the frequency and its values' };
}

// Every measurement of the page as it stands: { findings, textBoxes, focusables }; with `focus: false` the
// layout alone, without the focus rings and the walk with Tab.
export async function auditPage(page, { focus: withFocus = true } = {}) {
  const layout = await page.evaluate(layoutSource({ tolerance: tolerancePx, touchGap }));
  if (!withFocus) return { findings: layout.findings, textBoxes: layout.textBoxes, focusables: 0 };
  // The last interaction a keyboard one, so focus shows as it would for a keyboard user.
  await page.keyboard.press('Shift');
  const focus = await page.evaluate(focusInPage, { tolerance: tolerancePx });
  const unreached = await walkWithTab(page, focus.names);
  return { findings: [...layout.findings, ...focus.findings, ...unreached], textBoxes: layout.textBoxes, focusables: focus.focusables };
}

// Waits until the layout is still: fonts loaded and two frames in a row with the same boxes (a screen that
// keeps moving, as a running batch's progress does, is taken after 300 frames).
async function settleInPage() {
  await document.fonts.ready;
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const signature = () => {
    let sum = 0;
    for (const el of document.body.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      sum = (sum * 31 + r.x * 7 + r.y * 13 + r.width * 17 + r.height * 19) % 1e12;
    }
    return `${document.body.querySelectorAll('*').length}:${sum.toFixed(2)}`;
  };
  let last = '';
  for (let same = 0, frames = 0; same < 2 && frames < 300; frames += 1) {
    await frame();
    const now = signature();
    same = now === last ? same + 1 : 0;
    last = now;
  }
}

export async function settle(page) {
  await page.evaluate(settleInPage);
}

// The styles every design page gets: no transitions or animations (a colour half way through a fade is
// no colour of the design), no blinking caret.
export const stillStyle = '*, *::before, *::after { transition: none !important; animation: none !important; caret-color: transparent !important; }';

// The same measurements for a page this script cannot drive, as the real window's scenarios are: source
// text that defines `designAudit` with `settle()`, `layout()` and `focus()` (each as above, inside the page)
// and the still style. The walk with Tab needs real key presses and stays with `auditPage`.
export function inPageAudit() {
  return `const designAudit = {
  stillStyle: ${JSON.stringify(stillStyle)},
  settle: ${settleInPage.toString()},
  layout: () => ${layoutSource({ tolerance: tolerancePx, touchGap })},
  focus: () => (${focusInPage.toString()})(${JSON.stringify({ tolerance: tolerancePx })}),
};
`;
}
