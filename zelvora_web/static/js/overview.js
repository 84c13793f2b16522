// The overview screen: PDF/UA status, engine, the four levels with their requirements, the
// findings tile, contrast, file health and the document's facts.
import { t, tOr } from './i18n.js';
import { element, uniqueId } from './dom.js';

function engineBlock(overview) {
  const engine = overview.validator_engine;
  if (!overview.engine_available || !engine) {
    const warning = element('div', null, 'warning');
    warning.setAttribute('role', 'alert');
    warning.append(element('h2', t('overview.engine_unavailable_title')));
    warning.append(element('p', t('overview.engine_unavailable_text')));
    if (overview.engine_unavailable_reason) warning.append(element('p', overview.engine_unavailable_reason));
    return warning;
  }
  const name = engine.name === 'verapdf' ? 'veraPDF' : t('overview.engine_builtin');
  let text = t('overview.engine_used', { name: engine.version ? `${name} (${engine.version})` : name });
  if (!engine.complete) text += ` ${t('overview.engine_incomplete')}`;
  return element('p', text, 'engine');
}

function requirementsTable(level) {
  const table = element('table', null, 'requirements');
  table.append(element('caption', t('levels.requirements_of', { n: level.level })));
  const head = element('tr');
  for (const key of ['levels.requirement', 'levels.requirement_status', 'levels.requirement_note']) {
    const th = element('th', t(key));
    th.scope = 'col';
    head.append(th);
  }
  table.append(element('thead'));
  table.tHead.append(head);
  const body = element('tbody');
  for (const r of level.requirements) {
    const row = element('tr', null, `req-${r.status}`);
    const label = element('th', r.label);
    label.scope = 'row';
    const note = r.severity === 'hint' ? `${t('levels.hint_only')} ${r.rationale ?? ''}` : (r.rationale ?? '');
    row.append(label, element('td', tOr(`requirement_status.${r.status}`, r.status_label)), element('td', note.trim()));
    body.append(row);
  }
  table.append(body);
  return table;
}

function levelItem(level) {
  const item = element('li', null, `level level-${level.status}`);
  const heading = element('h3', `${t('levels.level_n', { n: level.level })}: ${level.title}`);
  item.append(heading);
  const status = element('p', null, 'level-status');
  status.append(element('span', `${t('overview.status')}: `), element('strong', t(`levels.status_${level.status}`)));
  item.append(status);
  if (level.description) item.append(element('p', level.description));
  if (level.next_step_hint) {
    const hint = element('p', null, 'next-step');
    hint.append(element('strong', `${t('levels.next_step')}: `), document.createTextNode(level.next_step_hint));
    item.append(hint);
  }
  if (level.requirements && level.requirements.length) {
    const details = element('details', null, 'level-requirements');
    const summary = element('summary', `${t('levels.show_requirements')} (${level.requirements.length})`);
    summary.id = uniqueId('req');
    details.append(summary);
    details.addEventListener('toggle', () => {
      if (details.open && details.children.length === 1) details.append(requirementsTable(level));
    });
    item.append(details);
  }
  return item;
}

// A titled panel of the overview: a section named by its heading.
function panel(id, title) {
  const section = element('section', null, 'panel');
  const heading = element('h2', title);
  heading.id = id;
  section.setAttribute('aria-labelledby', id);
  section.append(heading);
  return section;
}

export function renderOverview(box, overview, checkId, onFindings) {
  box.replaceChildren();
  const meta = overview.file_meta || {};
  box.append(element('p', t('overview.file_line', { name: meta.file_name ?? '', id: checkId }), 'file-line'));

  const status = panel('pdfua-heading', t('overview.pdfua_title'));
  status.append(element('p', overview.pdfua_status_label, `status ${overview.pdfua_status}`));
  if (overview.pdfua_status_caveat) status.append(element('p', overview.pdfua_status_caveat));
  status.append(element('p', t('overview.active_profile', { label: overview.active_profile_label })));
  const alternative = overview.alternative_profile_status;
  if (alternative) {
    let text = alternative.status_label;
    if (alternative.extra_findings_count) text += ` – ${t('overview.alternative_extra_findings', { n: alternative.extra_findings_count })}`;
    status.append(element('p', text));
  }
  status.append(engineBlock(overview));
  const pdfua2 = overview.pdfua2_status;
  if (pdfua2) {
    // Documents that declare PDF/UA-2 are validated against it as well; the levels stay on
    // their PDF/UA-1 basis.
    status.append(element('p', pdfua2.status_label, `status ${pdfua2.status}`));
    if (pdfua2.reason) status.append(element('p', pdfua2.reason));
  }
  box.append(status);

  const levels = panel('levels-heading', t('overview.quality_levels'));
  const list = element('ul', null, 'levels');
  const rows = overview.level_4 ? [overview.level_4, ...overview.quality_levels] : overview.quality_levels;
  for (const level of rows) list.append(levelItem(level));
  levels.append(list);
  levels.append(element('p', t('levels.disclaimer'), 'help'));
  box.append(levels);

  const findings = panel('tile-heading', t('overview.findings_tile'));
  const tiles = element('ul', null, 'tiles');
  const summary = overview.findings_summary;
  for (const [label, value] of [['overview.errors', summary.errors], ['overview.hints', summary.hints],
                                ['overview.open_checks', summary.open_unclassified],
                                ['overview.locations', summary.total_instances]]) {
    const tile = element('li');
    tile.append(element('strong', String(value)), element('span', t(label)));
    tiles.append(tile);
  }
  findings.append(tiles);
  const link = element('a', t('overview.to_findings'));
  link.href = `#/checks/${encodeURIComponent(checkId)}/findings`;
  findings.append(link);
  box.append(findings);

  const wcag = overview.wcag_status;
  const contrast = panel('contrast-heading', t('overview.contrast_title'));
  if (wcag) {
    contrast.append(element('p', wcag.status_label, `status ${wcag.conform ? 'conform' : 'non_conform'}`));
    if (wcag.caveat) contrast.append(element('p', wcag.caveat));
  } else {
    contrast.append(element('p', t('overview.contrast_off')));
  }
  box.append(contrast);

  const health = overview.pdf_health;
  const healthBox = panel('health-heading', t('overview.pdf_health_title'));
  if (!health || health.loadable) {
    healthBox.append(element('p', t('overview.pdf_health_ok')));
  } else {
    healthBox.append(element('p', t('overview.pdf_health_not_loadable', { reason: health.reason ?? t('common.unknown') }), 'warning'));
  }
  if (health && health.sample_pages_failed && health.sample_pages_failed.length) {
    healthBox.append(element('p', t('overview.pdf_health_pages_failed', { pages: health.sample_pages_failed.join(', ') }), 'warning'));
  }
  if (health && health.decode_warnings && health.decode_warnings.length) {
    healthBox.append(element('p', t('overview.pdf_health_decode_warnings'), 'warning'));
    const list = element('ul', null, 'decode-warnings');
    for (const note of health.decode_warnings) list.append(element('li', note));
    healthBox.append(list);
  }
  if (health && health.pdf_reader_status === 'timeout') healthBox.append(element('p', t('overview.reader_timeout'), 'warning'));
  if (health && health.pdf_reader_status === 'error') healthBox.append(element('p', t('overview.reader_error'), 'warning'));
  box.append(healthBox);

  const facts = panel('facts-heading', t('overview.file_facts'));
  const dl = element('dl', null, 'facts');
  const yes = (v) => (v ? t('common.yes') : t('common.no'));
  for (const [key, value] of [['overview.file_name', meta.file_name], ['overview.doc_title', meta.title ?? t('overview.no_title')],
                              ['overview.pages', meta.pages], ['overview.language', meta.language],
                              ['overview.tagged', yes(meta.tagged)], ['overview.tag_count', meta.tag_count],
                              ['overview.size', t('overview.size_kb', { n: meta.size_kb })],
                              ['overview.checked_at', meta.checked_at ?? '–']]) {
    dl.append(element('dt', t(key)), element('dd', String(value ?? '–')));
  }
  facts.append(dl);
  box.append(facts);
}
