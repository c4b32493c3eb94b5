// The design check's shared measures inside the page (see design-audit.mjs): how an element is named in a
// finding, colours as drawn, what counts as visible, where text is clipped, and the boxes of every visible
// text. Each function here runs in the page, passed as its source: it may use nothing from outside itself.

// The measures every check uses, with the findings they add to. Made with the page at its top.
export function pageKit({ tolerance, touchGap }) {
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
  // ellipsis does): the visible area, the first of them that hides (not scrolls) overflow, and the area of
  // the boxes that scroll inside that one: what lies outside those is scrolled away, not cut, even where
  // the box that hides overflow ends at the same edge (a dialog's scrolling body at the dialog's foot).
  function clipOf(el, fromParent = false) {
    let area = page;
    let hider = null;
    let hiderBox = null;
    let scrolled = page;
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
      if (!hider) scrolled = intersect(scrolled, box);
    }
    return { area, hider, hiderBox, scrolled };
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
  return { findings, add, describe, ctx, rgba, over, ratio, backgrounds, chartInternal, shown, modals, scope, doc, page, intersect, empty, absolute, clipOf, fixedToWindow, titledEllipsis, tolerance, touchGap };
}

// Text boxes: the line boxes of every visible text node, and the value box of every filled field; text an
// ancestor clips is a finding on the way.
export function textBoxes({ add, describe, scope, shown, chartInternal, clipOf, absolute, intersect, empty, titledEllipsis, fixedToWindow, tolerance }) {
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
    const { area, hider, hiderBox, scrolled } = clipOf(el);
    for (const raw of range.getClientRects()) {
      if (raw.width < 0.5 || raw.height < 0.5) continue;
      const rect = absolute(raw);
      const seen = intersect(rect, area);
      if (empty(seen) || seen.right - seen.left < 2 || seen.bottom - seen.top < 2) continue;
      if (hider && !clippedReported.has(el)) {
        const reachable = intersect(rect, scrolled);
        const cut = Math.max(hiderBox.left - reachable.left, reachable.right - hiderBox.right, hiderBox.top - reachable.top, reachable.bottom - hiderBox.bottom);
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

  // From left to right, as the checks of text against text walk them.
  boxes.sort((a, b) => a.rect.left - b.rect.left);
  return boxes;
}
