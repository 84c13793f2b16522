// The documentation of the check steps: every step by level with its profile, mechanism,
// references and the note on the DACH standard program, then the difference notes; the same
// catalogue as PDF, CSV or JSON file.
import { t } from './i18n.js';
import { getJson } from './api.js';
import { element } from './dom.js';
import { fileButton } from './downloads.js';

const LEVELS = [4, 3, 2, 1, 0];

function levelTitle(level) {
  return level === 0 ? t('docs.level_0') : `${t('docs.level')} ${level}`;
}

function labelled(label, text, className) {
  const line = element('p', null, className);
  line.append(element('strong', `${label}: `), document.createTextNode(text));
  return line;
}

function entryOf(check) {
  const entry = element('li', null, 'doc-entry');
  entry.dataset.checkId = check.id;
  entry.append(element('h3', check.title_de));
  entry.append(element('p', `${check.profile_label_de} · ${check.mechanic_label_de}`, 'doc-meta'));
  if (check.description_de) entry.append(element('p', check.description_de));
  const refs = (check.standards || []).map((ref) => `${ref.standard} ${ref.ref}`.trim()).filter(Boolean);
  if (refs.length) entry.append(labelled(t('docs.standards'), refs.join(' · '), 'doc-refs'));
  if (check.dach_practice_note_de) entry.append(labelled(t('docs.dach_note'), check.dach_practice_note_de, 'doc-note'));
  return entry;
}

export async function renderDocs(container) {
  container.replaceChildren(element('p', t('common.loading')));
  const docs = await getJson('/api/docs/checks');
  const checks = docs.checks || [];
  const status = element('p', '', 'download-status');
  status.setAttribute('role', 'status');
  const downloads = element('ul', null, 'download-list');
  for (const format of ['pdf', 'csv', 'json']) {
    const item = element('li');
    const trigger = fileButton(t(`docs.download_${format}`), `/api/docs/checks.${format}`, status);
    trigger.dataset.download = `docs_${format}`;
    item.append(trigger);
    downloads.append(item);
  }
  const parts = [
    element('p', t('docs.intro')),
    element('p', t('docs.count', { n: checks.length }), 'help'),
    downloads,
    status,
  ];
  for (const level of LEVELS) {
    const rows = checks.filter((check) => check.level === level);
    if (!rows.length) continue;
    const section = element('section', null, 'panel doc-level');
    const heading = element('h2', levelTitle(level));
    heading.id = `docs-level-${level}`;
    section.setAttribute('aria-labelledby', heading.id);
    const list = element('ul', null, 'doc-list');
    list.append(...rows.map(entryOf));
    section.append(heading, list);
    parts.push(section);
  }
  const notes = docs.pac_difference_notes || [];
  if (notes.length) {
    const section = element('section', null, 'panel doc-level');
    const heading = element('h2', t('docs.diff_title'));
    heading.id = 'docs-differences';
    section.setAttribute('aria-labelledby', heading.id);
    const list = element('ul', null, 'doc-list');
    for (const note of notes) {
      const entry = element('li', null, 'doc-entry');
      entry.append(element('h3', note.title_de), element('p', note.why_de));
      entry.append(labelled(t('docs.dach_note'), note.standard_program_de, 'doc-note'));
      entry.append(labelled(t('docs.source'), note.source_de, 'doc-refs'));
      list.append(entry);
    }
    section.append(heading, list);
    parts.push(section);
  }
  container.replaceChildren(...parts);
}
