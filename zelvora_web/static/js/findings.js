// The findings screen: sections of cards. A card's details and places are built only when it is
// opened (places 50 at a time), and a section shows its first cards until more are asked for, so
// that ten thousand findings cost little until they are read.
import { t, tOr } from './i18n.js';
import { element, button } from './dom.js';

const PLACES_SHOWN = 50;
const CARDS_SHOWN = 100;

function placeText(place) {
  const parts = [place.page != null ? t('common.page_n', { n: place.page }) : t('findings.no_page')];
  if (place.hint) parts.push(place.hint);
  if (place.font_sample) parts.push(`${t('findings.sample')}: „${place.font_sample}“`);
  if (place.detail) parts.push(place.detail);
  return parts.join(' – ');
}

function previewImage(src, alt) {
  const image = element('img', null, 'preview');
  image.loading = 'lazy';
  image.alt = alt;
  image.src = src;
  image.addEventListener('error', () => image.replaceWith(element('span', t('findings.no_preview'), 'help')));
  return image;
}

// Returns the first item added, so that "more" can take the focus there.
function renderPlaces(list, card, from, ctx, shownPages) {
  let first = null;
  for (const place of card.locations.slice(from, from + PLACES_SHOWN)) {
    const item = element('li');
    first ??= item;
    item.append(element('span', placeText(place)));
    if (place.preview_url) {
      item.append(previewImage(place.preview_url, t('findings.crop_alt', { n: place.page ?? '–' })));
    } else if (place.page != null && !shownPages.has(place.page)) {
      shownPages.add(place.page);
      item.append(previewImage(`/api/preview/figure-page-thumb/${encodeURIComponent(ctx.checkId)}/${place.page}.png`,
                               t('findings.thumb_alt', { n: place.page })));
    }
    list.append(item);
  }
  return first;
}

function hideForm(card, ctx) {
  const form = element('form', null, 'hide-form');
  const fieldId = `reason-${card.id}`;
  const label = element('label', t('findings.hide_reason'));
  label.htmlFor = fieldId;
  const input = element('input');
  input.id = fieldId;
  input.required = true;
  input.maxLength = 500;
  input.placeholder = t('findings.hide_reason_placeholder');
  const submit = element('button', t('findings.hide'));
  submit.type = 'submit';
  form.append(label, input, submit);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    ctx.onHide(card, input.value);
  });
  return form;
}

function fillCard(details, card, ctx) {
  const facts = element('p', null, 'card-facts');
  facts.append(element('span', card.count === 1 ? t('findings.locations_one') : t('findings.locations_many', { n: card.count })));
  details.append(facts);
  // The evidence class with its explanation on request (a disclosure, so keyboard and screen
  // reader reach it like everything else; a tooltip would reach only the mouse).
  const evidence = card.belegklasse || 'none';
  const label = `${t('findings.evidence')}: ${tOr(`evidence.${evidence}`, evidence)}`;
  const help = tOr(`evidence.${evidence}_help`, '');
  if (help) {
    const explained = element('details', null, 'evidence');
    explained.append(element('summary', label), element('p', help, 'help'));
    details.append(explained);
  } else {
    details.append(element('p', label, 'evidence'));
  }
  if (card.description) {
    details.append(element('h3', t('findings.description')), element('p', card.description));
  }
  if (card.repair_hint) {
    details.append(element('h3', t('findings.repair_hint')), element('p', card.repair_hint));
  }
  if (card.standards.length) {
    details.append(element('h3', t('findings.standards')));
    details.append(element('p', card.standards.map((s) => `${s.standard} ${s.ref}`).join('; ')));
  }
  if (card.strict_only) details.append(element('p', t('findings.strict_only'), 'help'));
  if (card.not_in_dach) details.append(element('p', t('findings.not_in_dach'), 'help'));
  if (card.scope === 'document') details.append(element('p', card.scope_note || t('findings.document_wide')));
  if (card.locations.length) {
    details.append(element('h3', t('findings.all_locations')));
    const list = element('ul', null, 'places');
    const shownPages = new Set();
    renderPlaces(list, card, 0, ctx, shownPages);
    details.append(list);
    if (card.locations.length > PLACES_SHOWN) {
      let shown = PLACES_SHOWN;
      // The first new place takes the focus, so that reading goes on there (and the focus is
      // not lost when the button leaves after the last places).
      const more = button(t('findings.more_locations'), () => {
        const first = renderPlaces(list, card, shown, ctx, shownPages);
        shown += PLACES_SHOWN;
        first.tabIndex = -1;
        first.focus();
        if (shown >= card.locations.length) more.remove();
      });
      details.append(more);
    }
  }
  details.append(hideForm(card, ctx));
}

function renderCard(card, ctx) {
  const details = element('details', null, 'card');
  details.dataset.findingId = card.id;
  const summary = element('summary');
  summary.append(element('span', card.severity_label, `badge ${card.severity}`));
  summary.append(document.createTextNode(`${card.title} (${card.count}×)`));
  details.append(summary);
  details.addEventListener('toggle', () => {
    if (!details.open || details.dataset.filled) return;
    details.dataset.filled = '1';
    fillCard(details, card, ctx);
  });
  return details;
}

function renderSection(box, section, ctx) {
  const heading = element('h2', tOr(`findings.section_${section.section}`, section.section));
  box.append(heading);
  const list = element('div', null, 'cards');
  box.append(list);
  const add = (from) => {
    for (const card of section.items.slice(from, from + CARDS_SHOWN)) list.append(renderCard(card, ctx));
  };
  add(0);
  if (section.items.length > CARDS_SHOWN) {
    let shown = CARDS_SHOWN;
    const more = button(t('findings.more_cards', { n: section.items.length - shown }), () => {
      const first = shown;
      add(shown);
      shown += CARDS_SHOWN;
      list.children[first]?.querySelector('summary')?.focus();
      if (shown >= section.items.length) more.remove();
      else more.textContent = t('findings.more_cards', { n: section.items.length - shown });
    });
    box.append(more);
  }
}

function renderHidden(box, items, ctx) {
  if (!items.length) return;
  box.append(element('h2', `${t('findings.ignored_title')} (${items.length})`));
  const list = element('ul', null, 'hidden-list');
  for (const card of items) {
    const item = element('li', `${card.title} – ${t('findings.hide_reason')}: ${card.ignored_reason || t('common.not_specified')} `);
    const show = button(t('findings.show_again'), () => ctx.onShow(card));
    show.setAttribute('aria-label', t('findings.show_again_named', { title: card.title }));
    item.append(show);
    list.append(item);
  }
  box.append(list);
}

export function renderFindings(box, findings, ctx) {
  box.replaceChildren();
  box.append(element('p', t('findings.summary', { types: findings.total_finding_types, instances: findings.total_instances })));
  if (!findings.sections.length) box.append(element('p', t('findings.no_findings')));
  for (const section of findings.sections) renderSection(box, section, ctx);
  renderHidden(box, findings.ignored_items, ctx);
}
