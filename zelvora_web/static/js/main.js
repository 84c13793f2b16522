// Upload a PDF, follow its progress and show the stored result.

const form = document.getElementById('upload-form');
const fileInput = document.getElementById('file-input');
const uploadError = document.getElementById('upload-error');
const progressPanel = document.getElementById('progress-panel');
const progressBar = document.getElementById('progress-bar');
const progressText = document.getElementById('progress-text');
const progressFile = document.getElementById('progress-file');
const resultPanel = document.getElementById('result-panel');
const resultList = document.getElementById('result-list');
const overviewBox = document.getElementById('overview');
const findingsPanel = document.getElementById('findings-panel');
const findingsBox = document.getElementById('findings');
const announcer = document.getElementById('announcer');

const STATUS_LABELS = {
  reached: 'erreicht',
  auto_achievable: 'automatisch erreichbar',
  open: 'offen',
  not_documented: 'nicht dokumentiert',
  blocked: 'blockiert (vorherige Stufe fehlt)',
};
const SECTION_TITLES = {
  pdfua: 'PDF/UA-1-Basis (Stufe 4)',
  wcag: 'Kontrast (WCAG 2.2)',
  level_3: 'Stufe 3',
  level_2: 'Stufe 2',
  level_1: 'Sichtprüfung (Stufe 1)',
  strict: 'Streng-Profil und Hinweise',
  extra: 'Zusätzliche Prüfungen',
};
const PLACES_SHOWN = 50;

function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text != null) node.textContent = text;
  if (className) node.className = className;
  return node;
}

async function getJson(url) {
  const response = await fetch(url);
  const body = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(detailText(body, `Anfrage fehlgeschlagen (${response.status})`));
  return body;
}

function engineText(overview) {
  const engine = overview.validator_engine;
  if (!overview.engine_available || !engine) return null;
  const name = engine.name === 'verapdf' ? 'veraPDF' : 'eingebaute Prüf-Engine';
  const version = engine.version ? ` (${engine.version})` : '';
  const complete = engine.complete ? '' : ' – noch nicht alle PDF/UA-1-Regeln eingebaut, daher kein „erfüllt“ möglich';
  return `Geprüft mit: ${name}${version}${complete}`;
}

function renderOverview(overview) {
  overviewBox.replaceChildren();
  overviewBox.append(element('h3', 'Übersicht'));
  overviewBox.append(element('p', overview.pdfua_status_label, `status ${overview.pdfua_status}`));
  if (overview.pdfua_status_caveat) overviewBox.append(element('p', overview.pdfua_status_caveat));
  const engine = engineText(overview);
  if (engine) {
    overviewBox.append(element('p', engine));
  } else {
    const warning = element('p', `Keine Prüf-Engine gelaufen: ${overview.engine_unavailable_reason ?? 'unbekannter Grund'}. Das Ergebnis ist keine Konformitätsaussage.`, 'warning');
    warning.setAttribute('role', 'alert');
    overviewBox.append(warning);
  }
  overviewBox.append(element('h4', 'Stufen'));
  const levels = element('ul', null, 'levels');
  for (const level of overview.quality_levels) {
    const item = element('li');
    item.append(element('strong', `Stufe ${level.level}: ${level.title}`));
    item.append(element('div', `Status: ${STATUS_LABELS[level.status] ?? level.status}`));
    if (level.description) item.append(element('div', level.description));
    if (level.next_step_hint) item.append(element('div', `Nächster Schritt: ${level.next_step_hint}`));
    levels.append(item);
  }
  overviewBox.append(levels);
  overviewBox.append(element('h4', 'Befunde'));
  const tiles = element('ul', null, 'tiles');
  const summary = overview.findings_summary;
  for (const [label, value] of [['Fehler', summary.errors], ['Hinweise', summary.hints],
                                ['Sichtprüfungen', summary.open_unclassified], ['Fundstellen', summary.total_instances]]) {
    const tile = element('li');
    tile.append(element('strong', String(value)), element('span', label));
    tiles.append(tile);
  }
  overviewBox.append(tiles);
  if (overview.pdf_health && !overview.pdf_health.loadable) {
    overviewBox.append(element('p', `Die Datei ist vermutlich beschädigt: ${overview.pdf_health.reason ?? ''}`, 'warning'));
  }
}

function renderPlaces(list, card, from) {
  for (const place of card.locations.slice(from, from + PLACES_SHOWN)) {
    const parts = [place.page != null ? `Seite ${place.page}` : 'ohne Seite'];
    if (place.hint) parts.push(place.hint);
    if (place.font_sample) parts.push(`„${place.font_sample}“`);
    if (place.detail) parts.push(place.detail);
    list.append(element('li', parts.join(' – ')));
  }
}

let currentCheck = null;

// Overview and findings are reloaded together, so that their numbers always agree.
async function reloadFindings(focusTarget) {
  const id = encodeURIComponent(currentCheck);
  const [overview, findings] = await Promise.all([getJson(`/api/checks/${id}/overview`),
                                                  getJson(`/api/checks/${id}/findings`)]);
  renderOverview(overview);
  renderFindings(findings);
  if (focusTarget) document.getElementById(focusTarget)?.focus();
}

// Hiding a card: a reason is required; the card then moves to the hidden list.
function hideForm(card) {
  const form = element('form', null, 'hide-form');
  const fieldId = `reason-${card.id}`;
  const label = element('label', 'Grund für das Ausblenden');
  label.htmlFor = fieldId;
  const input = element('input');
  input.id = fieldId;
  input.required = true;
  input.maxLength = 500;
  const button = element('button', 'Befund ausblenden');
  button.type = 'submit';
  form.append(label, input, button);
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const response = await fetch(
      `/api/checks/${encodeURIComponent(currentCheck)}/ignored/${encodeURIComponent(card.id)}`,
      { method: 'PUT', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ reason: input.value }) });
    if (!response.ok) {
      const body = await response.json().catch(() => ({}));
      announcer.textContent = `Ausblenden fehlgeschlagen: ${detailText(body, String(response.status))}`;
      return;
    }
    announcer.textContent = `Befund „${card.title}“ ausgeblendet.`;
    await reloadFindings('findings-heading');
  });
  return form;
}

function renderHidden(items) {
  if (!items.length) return;
  findingsBox.append(element('h3', `Ausgeblendete Befunde (${items.length})`));
  const list = element('ul', null, 'hidden-list');
  for (const card of items) {
    const item = element('li', `${card.title} – Grund: ${card.ignored_reason || '(ohne Angabe)'} `);
    const show = element('button', 'Wieder anzeigen');
    show.type = 'button';
    show.setAttribute('aria-label', `„${card.title}“ wieder anzeigen`);
    show.addEventListener('click', async () => {
      await fetch(`/api/checks/${encodeURIComponent(currentCheck)}/ignored/${encodeURIComponent(card.id)}`,
                  { method: 'DELETE' });
      announcer.textContent = `Befund „${card.title}“ wird wieder angezeigt.`;
      await reloadFindings('findings-heading');
    });
    item.append(show);
    list.append(item);
  }
  findingsBox.append(list);
}

function renderCard(card) {
  const details = element('details', null, 'card');
  const summary = element('summary');
  summary.append(element('span', card.severity_label, `badge ${card.severity}`));
  summary.append(document.createTextNode(`${card.title} (${card.count}×)`));
  details.append(summary);
  // The places are built when the card is first opened, so long lists cost nothing until read.
  details.addEventListener('toggle', () => {
    if (!details.open || details.dataset.filled) return;
    details.dataset.filled = '1';
    if (card.description) details.append(element('p', card.description));
    if (card.repair_hint) details.append(element('p', `Behebung: ${card.repair_hint}`));
    if (card.standards.length) {
      details.append(element('p', `Norm: ${card.standards.map((s) => `${s.standard} ${s.ref}`).join('; ')}`));
    }
    if (card.locations.length) {
      const list = element('ul', null, 'places');
      renderPlaces(list, card, 0);
      details.append(list);
      if (card.locations.length > PLACES_SHOWN) {
        let shown = PLACES_SHOWN;
        const more = element('button', 'Weitere Fundstellen anzeigen');
        more.type = 'button';
        more.addEventListener('click', () => {
          renderPlaces(list, card, shown);
          shown += PLACES_SHOWN;
          if (shown >= card.locations.length) more.remove();
        });
        details.append(more);
      }
    }
    details.append(hideForm(card));
  });
  return details;
}

function renderFindings(findings) {
  findingsBox.replaceChildren();
  if (!findings.sections.length) {
    findingsBox.append(element('p', 'Keine Befunde.'));
  }
  for (const section of findings.sections) {
    findingsBox.append(element('h3', SECTION_TITLES[section.section] ?? section.section));
    for (const card of section.items) findingsBox.append(renderCard(card));
  }
  renderHidden(findings.ignored_items);
  findingsPanel.hidden = false;
}

// The message is announced by its alert role; focus goes back to the file field to try again.
function showError(message) {
  uploadError.textContent = message;
  uploadError.hidden = false;
  fileInput.focus();
}

function detailText(body, fallback) {
  if (body && typeof body.detail === 'string') return body.detail;
  return fallback;
}

function addResult(term, value) {
  const dt = document.createElement('dt');
  dt.textContent = term;
  const dd = document.createElement('dd');
  dd.textContent = value;
  resultList.append(dt, dd);
}

function renderProgress(record) {
  progressBar.value = record.percent ?? 0;
  let text = `${record.phase_label_de} (${record.percent ?? 0} %)`;
  if (record.show_eta && record.eta_seconds != null) {
    text += ` – noch etwa ${record.eta_seconds} Sekunden`;
  }
  if (record.error) text += ` – ${record.error}`;
  progressText.textContent = text;
}

async function follow(checkId) {
  for (;;) {
    const response = await fetch(`/api/checks/${encodeURIComponent(checkId)}/progress`);
    const record = await response.json();
    renderProgress(record);
    if (record.phase === 'done' || record.phase === 'error' || record.phase === 'unknown') {
      return record;
    }
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

form.addEventListener('submit', async (event) => {
  event.preventDefault();
  uploadError.hidden = true;
  resultPanel.hidden = true;
  resultList.replaceChildren();
  const file = fileInput.files[0];
  if (!file) {
    showError('Bitte eine PDF-Datei auswählen.');
    return;
  }
  const data = new FormData();
  data.append('file', file);
  let upload;
  try {
    const response = await fetch('/api/checks', { method: 'POST', body: data });
    upload = await response.json().catch(() => ({}));
    if (!response.ok) {
      showError(detailText(upload, `Upload fehlgeschlagen (${response.status})`));
      return;
    }
  } catch (error) {
    showError(`Upload fehlgeschlagen: ${error.message}`);
    return;
  }
  progressPanel.hidden = false;
  progressFile.textContent = upload.pdf_name;
  const final = await follow(upload.check_id);
  resultPanel.hidden = false;
  addResult('Datei', upload.pdf_name);
  addResult('Prüf-ID', upload.check_id);
  addResult('Status', final.phase_label_de);
  if (final.phase === 'done') {
    try {
      currentCheck = upload.check_id;
      const id = encodeURIComponent(upload.check_id);
      const [overview, findings] = await Promise.all([getJson(`/api/checks/${id}/overview`),
                                                      getJson(`/api/checks/${id}/findings`)]);
      renderOverview(overview);
      renderFindings(findings);
      announcer.textContent = `Prüfung abgeschlossen: ${overview.pdfua_status_label.replace('\n', ' ')}, ${overview.findings_summary.errors} Fehler, ${overview.findings_summary.hints} Hinweise.`;
    } catch (error) {
      showError(`Ergebnis konnte nicht geladen werden: ${error.message}`);
    }
  }
  document.getElementById('result-heading').focus();
});
