// The design check's keyboard measures (see design-audit.mjs): the focus ring of every control, taken inside
// the page (`focusInPage`, passed as its source: it may use nothing from outside itself), and the walk with
// Tab over them, which needs real key presses.

// Focus rings: every visible control focused by keyboard in turn. Run after the other measurements (a
// focus may show a control's hover actions).
export function focusInPage({ tolerance }) {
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

// Tab from the top of the page through every control and then some: each control that took focus above
// is reached by the keyboard alone.
export async function walkWithTab(page, names) {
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
