// The measurements behind the design check, run inside the page by `auditPage(page)`: text boxes that
// overlap, touch or are covered, text running into or over a control or against its box's edge, text
// clipped by its control or an ancestor's overflow, sidebar rows on two lines, see-through sheets, chosen
// buttons drawn as the others, text contrast from the rendered colours, focus rings shown by keyboard
// focus, controls out of Tab's reach and focus leaving an open sheet, legends over a chart's plot area, a
// page or card wider than it shows and text shortened to a stub or with room to spare; `hoverReadout`
// checks a chart's read-out of the hovered frequency. Each finding is { kind, element, text, figure }.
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

export const tolerancePx = 1;
// Texts of two different boxes on one line closer than this run into each other (a space is 3 px or more
// at the smallest type the screens use).
const touchGap = 2;

function auditInPage({ tolerance, touchGap }) {
  // Every box is measured with the page at its top, as the hit tests below start there: a sticky element's
  // place in the document moves with the scroll. The scroll is given back at the end.
  const [givenX, givenY] = [scrollX, scrollY];
  window.scrollTo({ left: 0, top: 0, behavior: 'instant' });
  const findings = [];
  const add = (kind, el, text, figure) => findings.push({ kind, element: describe(el), text: (text ?? '').replace(/\s+/g, ' ').trim().slice(0, 60), figure });

  function describe(el) {
    if (!el || el.nodeType !== 1) return '?';
    const parts = [];
    let node = el;
    for (let depth = 0; node && node.nodeType === 1 && depth < 4; depth += 1, node = node.parentElement) {
      let part = node.tagName.toLowerCase();
      const testId = node.getAttribute('data-testid');
      if (testId) part += `[data-testid=${testId}]`;
      else if (node.id) part += `#${node.id}`;
      else if (typeof node.className === 'string' && node.className.trim()) part += `.${node.className.trim().split(/\s+/)[0]}`;
      const label = node.getAttribute('aria-label');
      if (label && depth === 0) part += `[aria-label="${label.slice(0, 30)}"]`;
      parts.unshift(part);
      if (testId || node.id) break;
    }
    return parts.join(' > ');
  }

  // Colours: any CSS colour the engine computes (rgb, oklch, color-mix results) through a 1×1 canvas.
  const canvas = document.createElement('canvas');
  canvas.width = 1;
  canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const colourCache = new Map();
  function rgba(css) {
    if (colourCache.has(css)) return colourCache.get(css);
    let value = null;
    const m = /^rgba?\(\s*([\d.]+)[ ,]+([\d.]+)[ ,]+([\d.]+)(?:[ ,/]+([\d.]+%?))?\s*\)$/.exec(css);
    if (m) {
      const alpha = m[4] === undefined ? 1 : m[4].endsWith('%') ? Number.parseFloat(m[4]) / 100 : Number(m[4]);
      value = [Number(m[1]), Number(m[2]), Number(m[3]), alpha];
    } else {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = 'rgba(1, 2, 3, 0.004)';
      ctx.fillStyle = css;
      ctx.fillRect(0, 0, 1, 1);
      const d = ctx.getImageData(0, 0, 1, 1).data;
      value = [d[0], d[1], d[2], d[3] / 255];
    }
    colourCache.set(css, value);
    return value;
  }
  const over = (top, bottom) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
  };
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };

  // The background a text is drawn on, from the rendered colours of it and its ancestors.
  const canvasColour = getComputedStyle(document.documentElement).colorScheme.includes('dark') ? [18, 18, 18, 1] : [255, 255, 255, 1];
  const gradientColours = (image) => image.match(/(rgba?\([^)]*\)|oklch\([^)]*\)|oklab\([^)]*\)|color\([^)]*\)|hsla?\([^)]*\)|#[0-9a-f]{3,8})/gi) ?? [];
  function backgrounds(el) {
    // Layers from el outwards until an opaque one; each layer may be a gradient of several colours.
    const layers = [];
    for (let node = el; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.backgroundImage.includes('url(')) return null;
      const stops = gradientColours(style.backgroundImage === 'none' ? '' : style.backgroundImage).map(rgba);
      const colour = rgba(style.backgroundColor);
      if (stops.length > 0) layers.push(stops.map((s) => (colour[3] > 0 ? over(s, colour) : s)));
      else if (colour[3] > 0) layers.push([colour]);
      const last = layers.at(-1);
      if (last && last.every((c) => c[3] >= 0.999)) break;
    }
    let result = [canvasColour];
    for (const layer of layers.reverse()) result = layer.flatMap((c) => result.map((under) => over(c, under)));
    return result;
  }
  const hiddenTree = (el) => el.closest('[aria-hidden="true"], [inert]') !== null;
  const chartInternal = (el) =>
    el.closest('.recharts-cartesian-axis-tick, .recharts-cartesian-axis-tick-labels, .recharts-cartesian-axis-tick-value, .recharts-tooltip-wrapper, .recharts-cartesian-grid, .recharts-reference-line, .recharts-brush') !== null;
  const shown = (el) => el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) && !hiddenTree(el);

  // The open modal dialog, if any: the only part of the page that counts while it is open.
  const modals = [...document.querySelectorAll('[aria-modal="true"], dialog[open]')].filter(shown);
  const scope = modals.at(-1) ?? document.body;
  const doc = document.documentElement;
  const page = { left: 0, top: 0, right: Math.max(doc.scrollWidth, innerWidth), bottom: Math.max(doc.scrollHeight, innerHeight) };

  const intersect = (a, b) => ({ left: Math.max(a.left, b.left), top: Math.max(a.top, b.top), right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) });
  const empty = (r) => r.right - r.left < 0.5 || r.bottom - r.top < 0.5;
  const absolute = (r) => ({ left: r.left + scrollX, top: r.top + scrollY, right: r.right + scrollX, bottom: r.bottom + scrollY });

  // Where `el` and its ancestors clip text inside `el` (an element's overflow clips its own text too, as an
  // ellipsis does): the visible area, and the first of them that hides (not scrolls) overflow.
  function clipOf(el, fromParent = false) {
    let area = page;
    let hider = null;
    let hiderBox = null;
    for (let node = fromParent ? el.parentElement : el; node && node !== doc; node = node.parentElement) {
      const style = getComputedStyle(node);
      const clipsX = style.overflowX !== 'visible';
      const clipsY = style.overflowY !== 'visible';
      if (!clipsX && !clipsY) continue;
      const b = absolute(node.getBoundingClientRect());
      const box = { left: clipsX ? b.left : -1e9, top: clipsY ? b.top : -1e9, right: clipsX ? b.right : 1e9, bottom: clipsY ? b.bottom : 1e9 };
      area = intersect(area, box);
      const hides = ['hidden', 'clip'].includes(style.overflowX) || ['hidden', 'clip'].includes(style.overflowY);
      if (hides && !hider) {
        hider = node;
        hiderBox = box;
      }
    }
    return { area, hider, hiderBox };
  }

  // Inside a box fixed to the window: it stays in place whatever the scroll.
  const fixedToWindow = (el) => {
    for (let node = el; node && node !== doc; node = node.parentElement) if (getComputedStyle(node).position === 'fixed') return true;
    return false;
  };

  // Shortened on purpose: an ellipsis with the whole text in a title near it.
  function titledEllipsis(el, text) {
    let node = el;
    let ellipsis = false;
    for (let depth = 0; node && depth < 4; depth += 1, node = node.parentElement) {
      if (getComputedStyle(node).textOverflow === 'ellipsis') ellipsis = true;
      const title = node.getAttribute('title') ?? node.getAttribute('aria-label');
      if (ellipsis && title && title.replace(/\s+/g, ' ').includes(text.replace(/\s+/g, ' ').trim())) return true;
    }
    return false;
  }

  // Text boxes: the line boxes of every visible text node, and the value box of every filled field.
  const boxes = [];
  const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  const clippedReported = new Set();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.nodeValue;
    if (!text || !text.trim()) continue;
    const el = node.parentElement;
    if (!el || el.closest('script, style, noscript, option, textarea, title, template')) continue;
    if (chartInternal(el) || !shown(el)) continue;
    // The box of the text itself, without the spaces around it.
    range.setStart(node, text.search(/\S/));
    range.setEnd(node, text.trimEnd().length);
    const { area, hider, hiderBox } = clipOf(el);
    for (const raw of range.getClientRects()) {
      if (raw.width < 0.5 || raw.height < 0.5) continue;
      const rect = absolute(raw);
      const seen = intersect(rect, area);
      if (empty(seen) || seen.right - seen.left < 2 || seen.bottom - seen.top < 2) continue;
      if (hider && !clippedReported.has(el)) {
        const cut = Math.max(hiderBox.left - rect.left, rect.right - hiderBox.right, hiderBox.top - rect.top, rect.bottom - hiderBox.bottom);
        if (cut > tolerance && !titledEllipsis(el, text)) {
          clippedReported.add(el);
          add('text clipped by an ancestor', el, text, `${cut.toFixed(1)} px cut by ${describe(hider)}`);
        }
      }
      boxes.push({ node, el, text, rect: seen, fixed: fixedToWindow(el) });
    }
  }
  for (const el of scope.querySelectorAll('input, select, textarea')) {
    if (!shown(el)) continue;
    const type = (el.getAttribute('type') ?? 'text').toLowerCase();
    if (['checkbox', 'radio', 'range', 'color', 'file', 'hidden', 'image'].includes(type)) continue;
    const text = el.tagName === 'SELECT' ? (el.selectedOptions[0]?.textContent ?? '') : el.value;
    if (!text.trim()) continue;
    const style = getComputedStyle(el);
    const b = absolute(el.getBoundingClientRect());
    const px = (name) => Number.parseFloat(style[name]) || 0;
    const rect = {
      left: b.left + px('borderLeftWidth') + px('paddingLeft'),
      right: b.right - px('borderRightWidth') - px('paddingRight'),
      top: b.top + px('borderTopWidth') + px('paddingTop'),
      bottom: b.bottom - px('borderBottomWidth') - px('paddingBottom'),
    };
    const seen = intersect(rect, clipOf(el, true).area);
    if (!empty(seen)) boxes.push({ node: el, el, text, rect: seen, field: true, fixed: fixedToWindow(el) });
  }

  // Overlaps between text boxes of different nodes, and texts of different elements that touch on one line
  // (a label running into its neighbour: "Filter measurementsSearch and time").
  boxes.sort((a, b) => a.rect.left - b.rect.left);
  const overlapping = new Set();
  const punctuation = /^[\p{P}\p{S}]+$/u;
  for (let i = 0; i < boxes.length; i += 1) {
    const a = boxes[i];
    for (let j = i + 1; j < boxes.length && boxes[j].rect.left < a.rect.right + touchGap; j += 1) {
      const b = boxes[j];
      // Text fixed to the window (a tab bar, a bubble) over text of the page moves off it when the page
      // scrolls: the covering check below takes those pairs.
      if (a.node === b.node || a.fixed !== b.fixed) continue;
      const shared = intersect(a.rect, b.rect);
      const across = shared.right - shared.left;
      const down = shared.bottom - shared.top;
      const smaller = Math.min(a.rect.bottom - a.rect.top, b.rect.bottom - b.rect.top);
      const allowed = tolerance + 0.15 * smaller;
      if (across <= tolerance && down > smaller / 2 && a.el !== b.el) {
        const [first, second] = a.rect.right <= b.rect.right ? [a, b] : [b, a];
        const gap = second.rect.left - first.rect.right;
        const key = `touch|${describe(first.el)}|${first.text}|${describe(second.el)}|${second.text}`;
        if (gap < touchGap && !punctuation.test(first.text.trim()) && !punctuation.test(second.text.trim()) && !overlapping.has(key)) {
          overlapping.add(key);
          add('text runs into text', first.el, first.text, `"${second.text.replace(/\s+/g, ' ').trim().slice(0, 40)}" in ${describe(second.el)} ${gap.toFixed(1)} px after it`);
        }
        continue;
      }
      if (across <= tolerance || down <= allowed) continue;
      const key = `${describe(a.el)}|${a.text}|${describe(b.el)}|${b.text}`;
      if (overlapping.has(key)) continue;
      overlapping.add(key);
      add('text overlaps text', a.el, a.text, `"${b.text.replace(/\s+/g, ' ').trim().slice(0, 40)}" in ${describe(b.el)} by ${across.toFixed(1)}×${down.toFixed(1)} px`);
    }
  }

  // Text under another element: the topmost element at the middle of a text box in the window is the
  // text's own element, one inside it or one around it. Taken with the page scrolled to its top (the
  // layout as it flows, sticky headers in place) and to its end. A bar fixed along the window's top or
  // bottom edge covers text for good only where scrolling cannot move the text out from under it (a bar
  // in the window's top half with the page at its top, one in the bottom half with the page at its end);
  // a box floating over the page (a dock, a bubble) must cover no text at either.
  const covered = new Set();
  const fixedAncestor = (el) => {
    for (let node = el; node && node !== doc; node = node.parentElement) if (getComputedStyle(node).position === 'fixed') return node;
    return null;
  };
  const startX = scrollX;
  const startY = scrollY;
  for (const phase of ['top', 'end']) {
    window.scrollTo({ left: 0, top: phase === 'top' ? 0 : doc.scrollHeight, behavior: 'instant' });
    for (const { el, text, rect, field, fixed } of boxes) {
      if (covered.has(el)) continue;
      const x = (rect.left + rect.right) / 2 - (fixed ? startX : scrollX);
      const y = (rect.top + rect.bottom) / 2 - (fixed ? startY : scrollY);
      if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) continue;
      const hit = document.elementFromPoint(x, y);
      if (!hit || hit === el || el.contains(hit) || hit.contains(el) || (field && hit.closest('label')?.control === el)) continue;
      // A label drawn over its own field is the field's.
      if (hit.tagName === 'LABEL' && hit.control === el) continue;
      const bar = fixedAncestor(hit);
      const barOwn = bar !== null && bar !== fixedAncestor(el);
      const barBox = barOwn ? bar.getBoundingClientRect() : null;
      // A bar along the window's top or bottom edge, or a box floating over the page (a dock, a bubble).
      const edgeBar = barOwn && (barBox.top <= 1 || barBox.bottom >= innerHeight - 1);
      const inTopHalf = edgeBar && (barBox.top + barBox.bottom) / 2 < innerHeight / 2;
      if (phase === 'top' ? edgeBar && !inTopHalf : !barOwn || inTopHalf) continue;
      covered.add(el);
      const how = !barOwn ? '' : edgeBar ? ` (a bar fixed to the window, page at its ${phase})` : ` (floating over the page, page at its ${phase})`;
      add('text covered by another element', el, text, `under ${describe(hit)}${how}`);
    }
  }
  window.scrollTo({ left: startX, top: startY, behavior: 'instant' });

  const arrowPx = 20;
  function selectOverflow(el, style, text) {
    ctx.font = style.font;
    const room = el.clientWidth - Number.parseFloat(style.paddingLeft) - Number.parseFloat(style.paddingRight) - (style.appearance === 'none' ? 0 : arrowPx);
    return ctx.measureText(text.trim()).width - room;
  }
  // Text beside a control's box on its line: less than 2 px between them runs the text into the control
  // ("Training epochs2500"), text over the box covers it. The control's own text and value are its own.
  const controlBoxes = [...scope.querySelectorAll('input, select, textarea, button')]
    .filter((c) => shown(c) && !chartInternal(c) && (c.getAttribute('type') ?? '') !== 'hidden')
    .map((c) => ({ c, r: absolute(c.getBoundingClientRect()) }))
    .filter(({ r }) => r.right - r.left >= 4 && r.bottom - r.top >= 4);
  const touching = new Set();
  for (const { c, r } of controlBoxes) {
    for (const b of boxes) {
      if (b.node === c || c.contains(b.el) || b.fixed !== fixedToWindow(c) || touching.has(b.el)) continue;
      const height = b.rect.bottom - b.rect.top;
      const down = Math.min(b.rect.bottom, r.bottom) - Math.max(b.rect.top, r.top);
      if (down <= height / 2) continue;
      const gap = b.rect.right <= r.left + tolerance ? r.left - b.rect.right : b.rect.left >= r.right - tolerance ? b.rect.left - r.right : -1;
      if (gap >= touchGap) continue;
      touching.add(b.el);
      add(gap < 0 ? 'text over a control' : 'text runs into a control', b.el, b.text, `${describe(c)}${gap < 0 ? '' : ` ${gap.toFixed(1)} px away`}`);
    }
  }

  // Text inside a drawn box (its own border on that side, or a background unlike what is under it) keeps
  // off the box's left and right edges: less than 2 px from the inner edge is text against the edge.
  const drawnBox = new Map();
  function boxAround(el) {
    if (drawnBox.has(el)) return drawnBox.get(el);
    let found = null;
    for (let node = el; node && node !== document.body && node !== doc; node = node.parentElement) {
      const st = getComputedStyle(node);
      const side = (edge) => Number.parseFloat(st[`border${edge}Width`]) > 0 && st[`border${edge}Style`] !== 'none' && rgba(st[`border${edge}Color`])[3] > 0.1;
      const own = rgba(st.backgroundColor);
      const under = node.parentElement ? backgrounds(node.parentElement)?.[0] : null;
      const filled = own[3] > 0.1 && (!under || own.slice(0, 3).some((v, i) => Math.abs(over(own, under)[i] - under[i]) > 6));
      if (filled || side('Left') || side('Right')) {
        found = { node, st, left: side('Left') || filled, right: side('Right') || filled };
        break;
      }
    }
    drawnBox.set(el, found);
    return found;
  }
  const edgeSeen = new Set();
  for (const b of boxes) {
    if (b.field || edgeSeen.has(b.el)) continue;
    const around = boxAround(b.el);
    if (!around) continue;
    const r = absolute(around.node.getBoundingClientRect());
    const inner = { left: r.left + Number.parseFloat(around.st.borderLeftWidth), right: r.right - Number.parseFloat(around.st.borderRightWidth) };
    const gaps = [around.left ? b.rect.left - inner.left : Infinity, around.right ? inner.right - b.rect.right : Infinity];
    const gap = Math.min(...gaps);
    if (gap >= touchGap) continue;
    edgeSeen.add(b.el);
    add('text against the edge of its box', b.el, b.text, `${gap.toFixed(1)} px from the ${gaps[0] <= gaps[1] ? 'left' : 'right'} edge of ${describe(around.node)}`);
  }

  // Rows of the sidebar trees keep to one line: title, count and actions side by side. A measurement row
  // may give its title a line of its own with everything else on one line under it.
  for (const row of scope.querySelectorAll('aside li[data-measurement-id], aside .tree-project-header')) {
    if (!shown(row)) continue;
    const own = boxes.filter((b) => row.contains(b.el) && !row.querySelector('ul')?.contains(b.el));
    if (own.length < 2) continue;
    const title = own.filter((b) => b.el.closest('.tree-title'));
    const rest = own.filter((b) => !title.includes(b));
    const stacked =
      title.length > 0 && rest.length > 0 && Math.max(...title.map((b) => b.rect.bottom)) <= Math.min(...rest.map((b) => b.rect.top)) + tolerance;
    for (const line of stacked ? [title, rest] : [own]) {
      const tops = line.map((b) => (b.rect.top + b.rect.bottom) / 2);
      const tallest = Math.max(...line.map((b) => b.rect.bottom - b.rect.top));
      const spread = Math.max(...tops) - Math.min(...tops);
      if (spread > tallest * 0.75) {
        // One finding a row, though both its lines may spread.
        add('sidebar row on more than one line', row, own.map((b) => b.text).join(' '), `its texts spread ${spread.toFixed(0)} px down`);
        break;
      }
    }
  }

  // A sheet or dialog hides the page behind it: what it draws under its text is opaque.
  for (const dialog of modals) {
    const inside = boxes.filter((b) => dialog.contains(b.el));
    for (const b of inside) {
      let clear = 1;
      for (let node = b.el; node; node = node.parentElement) {
        clear *= 1 - rgba(getComputedStyle(node).backgroundColor)[3];
        if (node === dialog) break;
      }
      if (clear > 0.01) {
        add('dialog or sheet see-through', dialog, b.text, `${Math.round((1 - clear) * 100)} % opaque under its text`);
        break;
      }
    }
  }

  // A chosen button (pressed, selected, current or marked active) looks different from its unchosen
  // siblings.
  const chosen = (b) =>
    b.getAttribute('aria-pressed') === 'true' || b.getAttribute('aria-selected') === 'true' || (b.getAttribute('aria-current') ?? 'false') !== 'false' || b.classList.contains('is-active');
  const look = (b) => {
    const st = getComputedStyle(b);
    return [st.backgroundColor, st.backgroundImage, st.color, st.borderTopColor, st.borderBottomColor, st.borderBottomWidth, st.fontWeight, st.boxShadow, st.outlineStyle, st.outlineColor, st.textDecorationLine].join('|');
  };
  const groups = new Set([...scope.querySelectorAll('button, [role="tab"], a[href]')].filter((b) => shown(b) && chosen(b)).map((b) => b.parentElement));
  for (const group of groups) {
    const members = [...group.children].filter((b) => shown(b) && (['BUTTON', 'A'].includes(b.tagName) || b.getAttribute('role') === 'tab'));
    const off = members.filter((b) => !chosen(b) && !b.disabled);
    for (const on of members.filter(chosen)) {
      const same = off.find((b) => look(b) === look(on));
      if (same) add('chosen looks like the others', on, on.innerText, `same colours, border and weight as "${(same.innerText ?? '').trim().slice(0, 30)}"`);
    }
  }

  // Controls and labels whose text needs more room than they give it.
  const controls = scope.querySelectorAll('button, a[href], [role="button"], [role="tab"], [role="menuitem"], [role="option"], label, summary, legend, th, select');
  for (const el of controls) {
    if (!shown(el) || chartInternal(el)) continue;
    const style = getComputedStyle(el);
    if (style.display.startsWith('inline') && !style.display.includes('block') && !style.display.includes('flex') && !style.display.includes('grid')) continue;
    const text = el.tagName === 'SELECT' ? (el.selectedOptions[0]?.textContent ?? '') : (el.innerText ?? '');
    if (!text.trim()) continue;
    // A select shows its chosen option in its own box, whose scroll size says nothing: the option's text
    // is measured against the room inside the padding and the arrow.
    const wide = el.tagName === 'SELECT' ? selectOverflow(el, style, text) : el.scrollWidth - el.clientWidth;
    const tall = ['hidden', 'clip'].includes(style.overflowY) ? el.scrollHeight - el.clientHeight : 0;
    if ((wide > tolerance || tall > tolerance) && !titledEllipsis(el, text)) {
      const how = wide > tolerance ? `needs ${Math.ceil(el.clientWidth + wide)} px across, has ${el.clientWidth}` : `needs ${el.scrollHeight} px down, has ${el.clientHeight}`;
      add(style.overflowX === 'visible' && wide > tolerance && el.tagName !== 'SELECT' ? 'text runs out of its control' : 'control text clipped', el, text, how);
    }
  }

  // Contrast of each text element against the background it is drawn on.
  const contrastSeen = new Set();
  for (const { el, text } of boxes) {
    if (contrastSeen.has(el)) continue;
    contrastSeen.add(el);
    if (el.closest(':disabled, [aria-disabled="true"]')) continue;
    const style = getComputedStyle(el);
    const svgText = el instanceof SVGElement;
    const fg = rgba(svgText ? style.fill : style.color);
    let opacity = 1;
    for (let node = el; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
    const bgs = backgrounds(el);
    if (!bgs) continue;
    const worst = Math.min(...bgs.map((bg) => ratio(over([fg[0], fg[1], fg[2], fg[3] * opacity], bg), bg)));
    if (Math.round(worst * 100) / 100 < 4.5) {
      const hex = (c) => `#${c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
      add('text contrast below 4.5:1', el, text, `${worst.toFixed(2)}:1 (${svgText ? style.fill : style.color} on ${hex(bgs[0])})`);
    }
  }

  // Charts: a legend (recharts' own or the section's) inside the plot area covers data.
  for (const chart of scope.querySelectorAll('.recharts-wrapper')) {
    if (!shown(chart)) continue;
    const grid = chart.querySelector('.recharts-cartesian-grid') ?? chart.querySelector('.recharts-surface clipPath rect');
    const plot = grid?.getBoundingClientRect();
    if (!plot || plot.width === 0) continue;
    const section = chart.closest('.chart-section') ?? chart;
    for (const legend of section.querySelectorAll('.recharts-legend-wrapper, .chart-legend')) {
      if (!shown(legend)) continue;
      const l = legend.getBoundingClientRect();
      const shared = intersect(l, plot);
      if (shared.right - shared.left > tolerance && shared.bottom - shared.top > tolerance)
        add('legend over the plot area', legend, legend.innerText, `${(shared.right - shared.left).toFixed(0)}×${(shared.bottom - shared.top).toFixed(0)} px of the plot`);
    }
  }

  // A page wider than the window scrolls sideways.
  const sideways = doc.scrollWidth - doc.clientWidth;
  if (sideways > tolerance) add('page wider than the window', doc, '', `${doc.scrollWidth} px in a ${doc.clientWidth} px window`);

  // A card (and the panels drawn as one) holds its content: nothing in it reaches past its edge, whether it
  // sticks out, is cut or scrolls sideways. One finding a card, the outermost: an inner one is wide with it.
  const cardSelector = '.card, .result-card, .result-figures > div, .result-sidebar, .side-rail, .project-sidebar, .experiment-card, .compare-dock, .update-prompt, .signin-card, [role="dialog"]';
  const wideCards = [];
  for (const card of scope.querySelectorAll(cardSelector)) {
    if (!shown(card) || wideCards.some((outer) => outer.contains(card))) continue;
    const wide = card.scrollWidth - card.clientWidth;
    if (wide <= tolerance) continue;
    wideCards.push(card);
    add('card wider than it shows', card, '', `${card.scrollWidth} px of content in ${card.clientWidth} px`);
  }

  // Text shortened with an ellipsis, its whole text on hover: it keeps enough to be read (not a stub of
  // fewer than four characters), and is shortened only where its row has no room left for it (a row that
  // ends with room to spare shortens nothing).
  const shortenedSeen = new Set();
  for (const { el, text } of boxes) {
    if (shortenedSeen.has(el)) continue;
    shortenedSeen.add(el);
    const cutBox = [el, el.parentElement].find((node) => node && getComputedStyle(node).textOverflow === 'ellipsis' && node.scrollWidth - node.clientWidth > tolerance);
    if (!cutBox) continue;
    const whole = (cutBox.innerText ?? text).trim();
    if (whole.length > 4 && cutBox.clientWidth < (4 * cutBox.scrollWidth) / whole.length)
      add('text cut to a stub', cutBox, whole, `${cutBox.clientWidth} px of its ${cutBox.scrollWidth} px shown`);
    const row = cutBox.parentElement;
    const rowStyle = row && getComputedStyle(row);
    if (!rowStyle || !rowStyle.display.includes('flex') || !rowStyle.flexDirection.startsWith('row') || rowStyle.flexWrap !== 'nowrap') continue;
    // Every item that takes room, drawn or not (an aria-hidden mark takes its width too); auto margins
    // take only room that is left, so they count as none.
    const items = [...row.children].filter((c) => c.getBoundingClientRect().width > 0 && !['absolute', 'fixed'].includes(getComputedStyle(c).position));
    const used = items.reduce((sum, c) => sum + c.getBoundingClientRect().width, 0) + Math.max(0, items.length - 1) * (Number.parseFloat(rowStyle.columnGap) || 0);
    const room = row.clientWidth - (Number.parseFloat(rowStyle.paddingLeft) || 0) - (Number.parseFloat(rowStyle.paddingRight) || 0) - used;
    if (room > 16) add('text shortened with room to spare', cutBox, whole, `${room.toFixed(0)} px left unused in ${describe(row)}`);
  }

  window.scrollTo({ left: givenX, top: givenY, behavior: 'instant' });
  return { findings, textBoxes: boxes.length };
}

// Focus rings: every visible control focused by keyboard in turn. Run after the other measurements (a
// focus may show a control's hover actions).
function focusInPage({ tolerance }) {
  const findings = [];
  const describe = (el) => {
    const testId = el.closest('[data-testid]')?.getAttribute('data-testid');
    const name = el.getAttribute('aria-label') ?? el.getAttribute('title') ?? (el.innerText ?? el.value ?? '').trim().slice(0, 30);
    return `${el.tagName.toLowerCase()}${el.getAttribute('type') ? `[type=${el.getAttribute('type')}]` : ''} "${name}"${testId ? ` in [data-testid=${testId}]` : ''}`;
  };
  const modals = [...document.querySelectorAll('[aria-modal="true"], dialog[open]')].filter((m) => m.checkVisibility());
  const scope = modals.at(-1) ?? document.body;
  const selector = 'a[href], button, input:not([type="hidden"]), select, textarea, summary, [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';
  const ring = (el) => {
    if (!el) return '';
    const s = getComputedStyle(el);
    return `${s.outlineStyle}|${s.outlineWidth}|${s.outlineColor}|${s.outlineOffset}|${s.boxShadow}`;
  };
  // Widths are computed in the element's own CSS pixels: under a page zoom a 1 px ring reads 1/zoom.
  const visibleRing = (el) => {
    const s = getComputedStyle(el);
    const width = Number.parseFloat(s.outlineWidth) * (el.currentCSSZoom ?? 1);
    const outline = s.outlineStyle !== 'none' && width >= 0.99 && !/rgba\([^)]*,\s*0\)$|transparent/.test(s.outlineColor);
    return outline || s.boxShadow !== 'none';
  };
  let checked = 0;
  const names = new Map();
  for (const el of document.querySelectorAll('[data-design-focus]')) el.removeAttribute('data-design-focus');
  for (const el of scope.querySelectorAll(selector)) {
    if (el.disabled || el.tabIndex < 0 || el.closest('[aria-hidden="true"], [inert], .recharts-wrapper')) continue;
    if (!el.checkVisibility({ checkVisibilityCSS: true })) continue;
    const r = el.getBoundingClientRect();
    const proxy = r.width < 4 || r.height < 4 || getComputedStyle(el).opacity === '0';
    const label = el.labels?.[0] ?? null;
    if (proxy && !(label ?? el.parentElement)?.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
    const around = [el, el.parentElement, el.parentElement?.parentElement, el.nextElementSibling, label].filter(Boolean);
    const before = around.map(ring);
    el.focus({ preventScroll: true, focusVisible: true });
    if (document.activeElement !== el) continue;
    checked += 1;
    // For the walk with Tab that follows: every control that takes focus should be reached.
    el.setAttribute('data-design-focus', String(checked));
    names.set(String(checked), describe(el));
    const changed = around.some((node, i) => ring(node) !== before[i] && visibleRing(node));
    if (!changed) findings.push({ kind: 'no visible focus ring', element: describe(el), text: '', figure: el.matches(':focus-visible') ? 'outline and box shadow unchanged on focus' : 'not :focus-visible after keyboard focus' });
    el.blur();
  }
  void tolerance;
  return { findings, focusables: checked, names: Object.fromEntries(names) };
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
  const layout = await page.evaluate(auditInPage, { tolerance: tolerancePx, touchGap });
  if (!withFocus) return { findings: layout.findings, textBoxes: layout.textBoxes, focusables: 0 };
  // The last interaction a keyboard one, so focus shows as it would for a keyboard user.
  await page.keyboard.press('Shift');
  const focus = await page.evaluate(focusInPage, { tolerance: tolerancePx });
  const unreached = await walkWithTab(page, focus.names);
  return { findings: [...layout.findings, ...focus.findings, ...unreached], textBoxes: layout.textBoxes, focusables: focus.focusables };
}

// Tab from the top of the page through every control and then some: each control that took focus above
// is reached by the keyboard alone.
async function walkWithTab(page, names) {
  const wanted = new Set(Object.keys(names));
  await page.evaluate(() => {
    document.activeElement?.blur?.();
    window.scrollTo({ left: 0, top: 0, behavior: 'instant' });
  });
  const reached = new Set();
  // A field may hold several stops of its own (a date and time field one per part): the walk goes on until
  // it comes round to its first control again, or gives up after five presses a control.
  const limit = wanted.size * 5 + 20;
  let first = null;
  let presses = 0;
  let escaped = null;
  for (; presses < limit && reached.size < wanted.size; presses += 1) {
    await page.keyboard.press('Tab');
    // While a dialog or sheet is open, focus stays inside it.
    const [id, outside] = await page.evaluate(() => {
      const active = document.activeElement;
      const modal = [...document.querySelectorAll('[aria-modal="true"], dialog[open]')].filter((m) => m.checkVisibility()).at(-1);
      const left = modal && active && active !== document.body && !modal.contains(active);
      return [active?.getAttribute('data-design-focus') ?? null, left ? `${active.tagName.toLowerCase()} "${(active.getAttribute('aria-label') ?? active.textContent ?? '').trim().slice(0, 30)}"` : null];
    });
    escaped ??= outside;
    if (id && id === first && reached.size > 1) break;
    if (id) reached.add(id);
    first ??= id;
  }
  await page.evaluate(() => {
    document.activeElement?.blur?.();
    window.scrollTo({ left: 0, top: 0, behavior: 'instant' });
  });
  const findings = [...wanted].filter((id) => !reached.has(id)).map((id) => ({ kind: 'not reached with Tab', element: names[id], text: '', figure: `${reached.size} of ${wanted.size} controls reached in ${presses} presses` }));
  if (escaped) findings.push({ kind: 'focus leaves the open dialog', element: escaped, text: '', figure: 'Tab moved focus behind the dialog or sheet' });
  return findings;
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
  layout: () => (${auditInPage.toString()})(${JSON.stringify({ tolerance: tolerancePx, touchGap })}),
  focus: () => (${focusInPage.toString()})(${JSON.stringify({ tolerance: tolerancePx })}),
};
`;
}
