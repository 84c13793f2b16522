// The findings screen: sections of cards. A card's details and places are built only when it is
// opened (places 50 at a time), and a group of cards shows its first cards until more are asked
// for, so that ten thousand findings cost little until they are read.
//
// Inside a section the cards keep their order; hint cards follow the others under a heading of
// their own (they never change a conformance status), and the level-1 groups (`subsection`) are
// sub-headings. The cards of the section "level_1" are the reviewer's checklist: a status per
// step and per sub-aspect, a comment per step and the audit notes of the check, kept per check id
// by level1.js. Each status change is announced once through the page's one live region.
import { t, tOr, currentLanguage } from './i18n.js';
import { element, button, announce, uniqueId } from './dom.js';
import * as level1 from './level1.js';

const PLACES_SHOWN = 50;
const CARDS_SHOWN = 100;
const CHOICES = ['passed', 'failed', 'not_applicable', 'open'];

function heading(level, text, className) {
  return element(`h${Math.min(Math.max(level, 2), 6)}`, text, className);
}

function statusLabel(status) {
  return t(`manual_review.status_${status || 'open'}`);
}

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
  image.addEventListener('error', () => image.replaceWith(element('span', t('findings.no_preview'), 'help no-preview')));
  return image;
}

// A list of places built 50 at a time. `pageThumbs`: a place without its own preview shows the
// thumbnail of its page (once per page); otherwise only places with a preview show an image.
function placeList(box, places, ctx, pageThumbs) {
  const list = element('ul', null, 'places');
  const shownPages = new Set();
  // Returns the first item added, so that "more" can take the focus there.
  const add = (from) => {
    let first = null;
    for (const place of places.slice(from, from + PLACES_SHOWN)) {
      const item = element('li');
      first ??= item;
      item.append(element('span', placeText(place)));
      if (place.preview_url) {
        item.append(previewImage(place.preview_url, t('findings.crop_alt', { n: place.page ?? '–' })));
      } else if (pageThumbs && place.page != null && !shownPages.has(place.page)) {
        shownPages.add(place.page);
        item.append(previewImage(`/api/preview/figure-page-thumb/${encodeURIComponent(ctx.checkId)}/${place.page}.png`,
                                 t('findings.thumb_alt', { n: place.page })));
      }
      list.append(item);
    }
    return first;
  };
  add(0);
  box.append(list);
  if (places.length > PLACES_SHOWN) {
    let shown = PLACES_SHOWN;
    // The first new place takes the focus, so that reading goes on there (and the focus is
    // not lost when the button leaves after the last places).
    const more = button(t('findings.more_locations'), () => {
      const first = add(shown);
      shown += PLACES_SHOWN;
      first.tabIndex = -1;
      first.focus();
      if (shown >= places.length) more.remove();
    });
    box.append(more);
  }
}

function hideForm(card, ctx) {
  const form = element('form', null, 'hide-form');
  const fieldId = uniqueId('reason');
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

// The verdict block of an extra check: shown in place of description and standards.
function verdictBlock(verdict, level) {
  const box = element('div', null, 'verdict');
  box.append(heading(level, t('findings.verdict_title')));
  box.append(element('p', verdict.verdict_de, 'verdict-label'));
  const list = element('dl', null, 'verdict-facts');
  const rows = [['findings.verdict_reason', verdict.beleg_de], ['findings.verdict_tab', verdict.dach_tab_de],
                ['findings.verdict_warning', verdict.dach_warning_de], ['findings.verdict_source', verdict.quelle_de],
                ['findings.verdict_ua2', verdict.ua2_hinweis_de], ['findings.verdict_method', verdict.methodik_hinweis_de]];
  for (const [key, value] of rows) {
    if (!value) continue;
    const text = element('dd', value);
    // The outside program's warning is quoted as it is, always in German.
    if (key === 'findings.verdict_warning') text.lang = 'de';
    list.append(element('dt', t(key)), text);
  }
  box.append(list);
  return box;
}

// Ids of the checklist's fields that stay the same when the findings are rebuilt, so that the
// focus can return to the field it was in.
function checklistId(...parts) {
  return `level1-${parts.join('--').replace(/\s+/g, '_')}`;
}

// A status choice (radio group): passed, failed, not applicable, open. `onChange` gets the
// stored value ("" for open).
function statusChoice(idBase, legendText, current, noElementsLabel, onChange) {
  const set = element('fieldset', null, 'status-choice');
  set.append(element('legend', legendText));
  const name = idBase;
  for (const choice of CHOICES) {
    const id = `${idBase}--${choice}`;
    const radio = element('input');
    radio.type = 'radio';
    radio.name = name;
    radio.id = id;
    radio.value = choice;
    radio.checked = (current || 'open') === choice;
    let text = statusLabel(choice);
    if (choice === 'not_applicable' && noElementsLabel) text += ` (${noElementsLabel})`;
    const label = element('label', text);
    label.htmlFor = id;
    const wrap = element('span', null, 'choice');
    wrap.append(radio, label);
    set.append(wrap);
    radio.addEventListener('change', () => {
      if (radio.checked) onChange(choice === 'open' ? '' : choice);
    });
  }
  return set;
}

function subAspectsBlock(details, card, ctx, level, checklist) {
  details.append(heading(level, t('manual_review.sub_aspects')));
  const list = element('ul', null, 'sub-aspects');
  const record = checklist ? level1.stepRecord(ctx.checkId, card.id) : null;
  for (const sub of card.sub_aspects) {
    const item = element('li', null, 'sub-aspect');
    const title = sub.title_de || sub.id;
    item.append(heading(level + 1, title));
    if (sub.severity === 'pflicht') item.append(element('span', t('manual_review.mandatory'), 'badge category'));
    if (sub.description_de) item.append(element('p', sub.description_de));
    if (sub.required_if_label) item.append(element('p', `${t('manual_review.required_if')}: ${sub.required_if_label}`, 'help'));
    const found = Array.isArray(sub.auto_findings) ? sub.auto_findings : [];
    if (found.length || sub.is_currently_automated) {
      item.append(element('p', t('manual_review.auto_findings'), 'auto-title'));
      if (found.length) placeList(item, found, ctx, false);
      else item.append(element('p', t('manual_review.no_auto_findings'), 'help'));
    }
    if (checklist) {
      item.append(statusChoice(checklistId(card.id, sub.id), t('manual_review.status_of', { title }), record.sub_aspects[sub.id], sub.no_elements_label,
                               (status) => checklist.setSubAspect(card, sub, status)));
    }
    list.append(item);
  }
  details.append(list);
}

function checklistBlock(details, card, ctx, checklist) {
  const record = level1.stepRecord(ctx.checkId, card.id);
  const box = element('div', null, 'checklist');
  box.append(statusChoice(checklistId(card.id), t('manual_review.status_of', { title: card.title }), record.status, card.no_elements_label,
                          (status) => checklist.setStep(card, status)));
  const id = checklistId(card.id, 'comment');
  const label = element('label', t('manual_review.comment'));
  label.htmlFor = id;
  const comment = element('textarea');
  comment.id = id;
  comment.rows = 3;
  comment.maxLength = 2000;
  comment.placeholder = t('manual_review.comment_placeholder');
  comment.value = record.comment;
  comment.addEventListener('input', () => level1.setStepComment(ctx.checkId, card, comment.value));
  box.append(label, comment);
  details.append(box);
}

function fillCard(details, card, ctx, level, checklist) {
  if (card.severity !== 'open_unclassified' || card.locations.length) {
    const facts = element('p', null, 'card-facts');
    facts.append(element('span', card.count === 1 ? t('findings.locations_one') : t('findings.locations_many', { n: card.count })));
    details.append(facts);
  }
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
  if (card.required_if_label) details.append(element('p', `${t('manual_review.required_if')}: ${card.required_if_label}`, 'help'));
  if (card.extra_verdict) {
    details.append(verdictBlock(card.extra_verdict, level));
  } else if (card.description) {
    details.append(heading(level, t('findings.description')), element('p', card.description));
  }
  if (card.repair_hint) {
    details.append(heading(level, t('findings.repair_hint')), element('p', card.repair_hint));
  }
  if (!card.extra_verdict && card.standards.length) {
    details.append(heading(level, t('findings.standards')));
    details.append(element('p', card.standards.map((s) => `${s.standard} ${s.ref}`).join('; ')));
  }
  if (card.strict_only) details.append(element('p', t('findings.strict_only'), 'help'));
  if (card.not_in_dach) details.append(element('p', t('findings.not_in_dach'), 'help'));
  // A document-wide finding has one root cause: one note instead of its many places.
  if (card.scope === 'document') {
    details.append(element('p', card.scope_note || t('findings.document_wide'), 'scope-note'));
  } else if (card.locations.length) {
    details.append(heading(level, t('findings.all_locations')));
    placeList(details, card.locations, ctx, true);
  }
  if (card.sub_aspects && card.sub_aspects.length) subAspectsBlock(details, card, ctx, level, checklist);
  if (checklist) checklistBlock(details, card, ctx, checklist);
  details.append(hideForm(card, ctx));
}

function categoryLabel(category) {
  return category ? tOr(`manual_review.${category}`, category) : '';
}

function renderCard(card, ctx, level, checklist) {
  const details = element('details', null, 'card');
  details.dataset.findingId = card.id;
  const summary = element('summary');
  summary.append(element('span', card.severity_label, `badge ${card.severity}`));
  if (card.category) summary.append(element('span', categoryLabel(card.category), 'badge category'));
  if (checklist) {
    summary.append(document.createTextNode(card.title));
    const state = element('span', null, 'step-status');
    checklist.showStatus(card, state);
    summary.append(state);
  } else {
    summary.append(document.createTextNode(`${card.title} (${card.count}×)`));
  }
  details.append(summary);
  const fill = () => {
    if (details.dataset.filled) return;
    details.dataset.filled = '1';
    fillCard(details, card, ctx, level, checklist);
  };
  details.addEventListener('toggle', () => {
    if (details.open) fill();
  });
  // Open again after a rebuild: filled at once, so that the focus can return into it.
  if (ctx.reopen?.has(card.id)) {
    fill();
    details.open = true;
  }
  return details;
}

// Cards of one group, the first 100 at once and more on request.
function cardList(box, items, ctx, level, checklist) {
  const list = element('div', null, 'cards');
  box.append(list);
  const add = (from) => {
    for (const card of items.slice(from, from + CARDS_SHOWN)) list.append(renderCard(card, ctx, level, checklist));
  };
  add(0);
  if (items.length > CARDS_SHOWN) {
    let shown = CARDS_SHOWN;
    const more = button(t('findings.more_cards', { n: items.length - shown }), () => {
      const first = shown;
      add(shown);
      shown += CARDS_SHOWN;
      list.children[first]?.querySelector('summary')?.focus();
      if (shown >= items.length) more.remove();
      else more.textContent = t('findings.more_cards', { n: items.length - shown });
    });
    box.append(more);
  }
}

// Runs of cards that share their subsection, in order.
function bySubsection(items) {
  const runs = [];
  for (const card of items) {
    const label = card.subsection || null;
    const last = runs[runs.length - 1];
    if (last && last.label === label) last.items.push(card);
    else runs.push({ label, items: [card] });
  }
  return runs;
}

// Cards under a heading of `level` (or none): subsection runs get sub-headings one level below.
function renderRuns(box, items, ctx, level, checklist) {
  for (const run of bySubsection(items)) {
    let cardLevel = level + 1;
    if (run.label) {
      box.append(heading(level + 1, run.label, 'subsection'));
      cardLevel = level + 2;
    }
    cardList(box, run.items, ctx, cardLevel, checklist);
  }
}

// The level-1 checklist of this screen: status changes are stored, shown in the card's summary
// and in the progress line, and announced once.
function createChecklist(cards, ctx) {
  const ids = cards.map((card) => card.id);
  const progressLine = element('p', null, 'checklist-progress');
  const summaries = new Map();
  const progressText = () => {
    const { done, total } = level1.level1Progress(ctx.checkId, ids);
    return t('manual_review.progress', { done, total });
  };
  const refresh = (card) => {
    progressLine.textContent = progressText();
    const state = summaries.get(card.id);
    if (state) state.textContent = ` – ${statusLabel(level1.stepRecord(ctx.checkId, card.id).status)}`;
  };
  level1.rememberSteps(ctx.checkId, cards);
  progressLine.textContent = progressText();
  return {
    progressLine,
    showStatus(card, state) {
      summaries.set(card.id, state);
      state.textContent = ` – ${statusLabel(level1.stepRecord(ctx.checkId, card.id).status)}`;
    },
    setStep(card, status) {
      level1.setStepStatus(ctx.checkId, card, status);
      refresh(card);
      announce(t('manual_review.status_changed', { title: card.title, status: statusLabel(status), progress: progressText() }));
    },
    setSubAspect(card, sub, status) {
      level1.setSubAspectStatus(ctx.checkId, card, sub.id, status);
      announce(t('manual_review.status_changed', { title: sub.title_de || sub.id, status: statusLabel(status), progress: progressText() }));
    },
  };
}

function auditNotesField(ctx) {
  const box = element('div', null, 'audit-notes');
  const id = 'audit-notes';
  const label = element('label', t('manual_review.audit_notes'));
  label.htmlFor = id;
  const notes = element('textarea');
  notes.id = id;
  notes.rows = 5;
  notes.maxLength = 5000;
  notes.placeholder = t('manual_review.audit_notes_placeholder');
  notes.value = level1.auditNotes(ctx.checkId);
  const help = element('p', t('manual_review.stored_locally'), 'help');
  help.id = 'audit-notes-help';
  notes.setAttribute('aria-describedby', help.id);
  notes.addEventListener('input', () => level1.setAuditNotes(ctx.checkId, notes.value));
  box.append(label, notes, help);
  return box;
}

function renderSection(box, section, findings, ctx) {
  const wrap = element('div', null, `findings-section section-${section.section}`);
  wrap.append(heading(2, tOr(`findings.section_${section.section}`, section.section)));
  box.append(wrap);
  let checklist = null;
  if (section.section === 'level_1') {
    const steps = section.items.filter((card) => card.severity === 'open_unclassified');
    if (findings.manual_profile_label) wrap.append(element('p', t('manual_review.profile', { name: findings.manual_profile_label })));
    if (steps.length) {
      checklist = createChecklist(steps, ctx);
      wrap.append(element('p', t('manual_review.checklist_help'), 'help'), checklist.progressLine);
    }
  }
  const open = (card) => checklist && card.severity === 'open_unclassified';
  const hints = section.items.filter((card) => card.severity === 'hint');
  const others = section.items.filter((card) => card.severity !== 'hint');
  // Steps of the checklist and other cards keep their shared order; only hints move.
  const runs = [];
  for (const card of others) {
    const last = runs[runs.length - 1];
    if (last && last.open === open(card)) last.items.push(card);
    else runs.push({ open: open(card), items: [card] });
  }
  for (const run of runs) renderRuns(wrap, run.items, ctx, 2, run.open ? checklist : null);
  if (hints.length) {
    wrap.append(heading(3, t('findings.hints_group'), 'hints-heading'));
    renderRuns(wrap, hints, ctx, 3, null);
  }
  if (checklist) wrap.append(auditNotesField(ctx));
}

// "2026-05-28T14:03:22" (local time, no zone) in the reader's language; anything else as it is.
function formatWhen(text) {
  const match = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2}))?/.exec(text ?? '');
  if (!match) return text ?? '';
  const [, y, mo, d, h, mi, s] = match.map(Number);
  const date = new Date(y, mo - 1, d, h, mi, Number.isNaN(s) ? 0 : s);
  try {
    return new Intl.DateTimeFormat(currentLanguage(), { dateStyle: 'medium', timeStyle: 'short' }).format(date);
  } catch {
    return text;
  }
}

function renderHidden(box, items, ctx) {
  if (!items.length) return;
  box.append(heading(2, `${t('findings.ignored_title')} (${items.length})`));
  const list = element('ul', null, 'hidden-list');
  for (const card of items) {
    const item = element('li');
    item.append(element('span', `${card.title} – ${t('findings.hide_reason')}: ${card.ignored_reason || t('common.not_specified')}`));
    if (card.ignored_at) {
      const when = element('time', t('findings.ignored_at', { date: formatWhen(card.ignored_at) }));
      when.dateTime = card.ignored_at;
      item.append(document.createTextNode(' – '), when);
    }
    item.append(document.createTextNode(' '));
    const show = button(t('findings.show_again'), () => ctx.onShow(card));
    show.setAttribute('aria-label', t('findings.show_again_named', { title: card.title }));
    item.append(show);
    list.append(item);
  }
  box.append(list);
}

// Warnings that the outside checker shows and this system deliberately does not report.
function renderDifferences(box, notes) {
  if (!notes || !notes.length) return;
  const wrap = element('div', null, 'differences');
  wrap.append(heading(2, t('findings.differences_title')), element('p', t('findings.differences_intro'), 'help'));
  for (const note of notes) {
    const details = element('details', null, 'difference');
    details.append(element('summary', note.title_de));
    const facts = element('dl');
    for (const [key, value] of [['findings.differences_program', note.standard_program_de],
                                ['findings.differences_why', note.why_de], ['findings.differences_source', note.source_de]]) {
      if (value) facts.append(element('dt', t(key)), element('dd', value));
    }
    details.append(facts);
    wrap.append(details);
  }
  box.append(wrap);
}

// options.open: ids of the cards to show opened (a rebuild keeps what the reader had open).
export function renderFindings(box, findings, ctx, options = {}) {
  ctx = { ...ctx, reopen: new Set(options.open ?? []) };
  box.replaceChildren();
  box.append(element('p', t('findings.summary', { types: findings.total_finding_types, instances: findings.total_instances })));
  if (!findings.sections.length) box.append(element('p', t('findings.no_findings')));
  for (const section of findings.sections) renderSection(box, section, findings, ctx);
  renderDifferences(box, findings.pac_difference_notes);
  renderHidden(box, findings.ignored_items ?? [], ctx);
}
