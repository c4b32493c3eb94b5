// The design check's measures of text against text, controls and the boxes around it, inside the page (see
// design-audit.mjs). Each takes the page kit and the text boxes of page-kit.mjs and adds its findings; each
// runs in the page, passed as its source: it may use nothing from outside itself.

export function textCollisions({ add, describe, intersect, tolerance, touchGap }, boxes) {
  // Overlaps between text boxes of different nodes, and texts of different elements that touch on one line
  // (a label running into its neighbour: "Filter measurementsSearch and time").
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
}

export function coveredText({ add, describe, doc }, boxes) {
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
}

export function textBesideControls({ add, describe, scope, shown, chartInternal, absolute, fixedToWindow, tolerance, touchGap }, boxes) {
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
}

export function textAgainstEdges({ add, describe, rgba, over, backgrounds, absolute, doc, touchGap }, boxes) {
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
}

export function sidebarRows({ add, scope, shown, tolerance }, boxes) {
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
}
