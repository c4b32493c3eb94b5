// The design check's measures of how things look and fit, inside the page (see design-audit.mjs): sheets,
// chosen buttons, control text, contrast, legends over plots, pages and cards wider than they show, text
// shortened. Each takes the page kit and the text boxes of page-kit.mjs and adds its findings; each runs in
// the page, passed as its source: it may use nothing from outside itself.

export function seeThroughSheets({ add, rgba, modals }, boxes) {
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
}

export function chosenLooks({ add, scope, shown }) {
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
}

export function controlTextFit({ add, ctx, scope, shown, chartInternal, titledEllipsis, tolerance }) {
  const arrowPx = 20;
  function selectOverflow(el, style, text) {
    ctx.font = style.font;
    const room = el.clientWidth - Number.parseFloat(style.paddingLeft) - Number.parseFloat(style.paddingRight) - (style.appearance === 'none' ? 0 : arrowPx);
    return ctx.measureText(text.trim()).width - room;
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
}

export function textContrast({ add, rgba, over, ratio, backgrounds }, boxes) {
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
}

export function legendsOverPlots({ add, scope, shown, intersect, tolerance }) {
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
}

export function pageAndCardFit({ add, scope, shown, doc, tolerance }) {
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
}

export function shortenedText({ add, describe, tolerance }, boxes) {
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
}
