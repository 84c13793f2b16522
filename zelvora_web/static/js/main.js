// The interface: start screen (upload by button, drag and drop, local path or ?open=), progress,
// and the overview, findings, structure and settings screens of a check, reached by address
// (#/checks/<id>/<screen>, #/batch, #/docs, #/settings) so that the browser's back button works.
import { t, tOr, applyTexts, setTexts, currentLanguage } from './i18n.js';
import { getJson, sendJson, request, checkUrl, ApiError, serviceAway } from './api.js';
import { element, button, announce } from './dom.js';
import { downloadsPanel } from './downloads.js';
import { renderOverview } from './overview.js';
import { renderFindings } from './findings.js';
import { renderStructure } from './structure.js';
import { watchBackground } from './background.js';
import { renderSettings } from './settings.js';
import { renderDocs } from './docs.js';
import { initBatch, showBatch } from './batch.js';

const SCREENS = ['start', 'overview', 'findings', 'structure', 'batch', 'docs', 'settings'];
const CHECK_SCREENS = ['overview', 'findings', 'structure'];
const $ = (id) => document.getElementById(id);

const uploadForm = $('upload-form');
const fileInput = $('file-input');
const uploadError = $('upload-error');
const progressPanel = $('progress-panel');

let currentCheck = null;
let firstRoute = true;
let analysing = false;

// --- banner -------------------------------------------------------------------------------------

// The banner takes the focus, which reads its text once (it is a region named by its text, not
// a live region as well, which would read it a second time).
function showBanner(message, actions = []) {
  $('banner-text').textContent = message;
  $('banner-actions').replaceChildren(...actions);
  $('banner').hidden = false;
  $('banner').focus();
}

function hideBanner() {
  $('banner').hidden = true;
}

function failureBanner(error, retry) {
  const actions = [];
  if (retry) actions.push(button(t('common.retry'), () => { hideBanner(); retry(); }));
  const start = element('a', t('nav.new_check'));
  start.href = '#/';
  actions.push(start);
  showBanner(error instanceof ApiError ? error.message : t('errors.generic'), actions);
}

// --- routing ------------------------------------------------------------------------------------

function parseRoute() {
  const hash = location.hash.replace(/^#\/?/, '');
  const parts = hash.split('/').filter(Boolean).map((p) => { try { return decodeURIComponent(p); } catch { return p; } });
  if (parts[0] === 'checks' && parts.length >= 2) {
    return { screen: CHECK_SCREENS.includes(parts[2]) ? parts[2] : 'overview', checkId: parts[1] };
  }
  if (parts[0] === 'settings') return { screen: 'settings' };
  if (parts[0] === 'docs') return { screen: 'docs' };
  if (parts[0] === 'batch') return { screen: 'batch' };
  return { screen: 'start' };
}

function updateNavigation(route) {
  for (const link of document.querySelectorAll('nav a[data-route]')) {
    const screen = link.dataset.route;
    if (CHECK_SCREENS.includes(screen)) {
      link.parentElement.hidden = !currentCheck;
      if (currentCheck) link.href = `#/checks/${encodeURIComponent(currentCheck)}/${screen}`;
    }
    if (screen === route.screen) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
}

function showScreen(screen) {
  for (const name of SCREENS) $(`screen-${name}`).hidden = name !== screen;
  const heading = $(`${screen}-heading`);
  document.title = `${heading.textContent} – ZelvoraPDF`;
  return heading;
}

async function route() {
  const current = parseRoute();
  hideBanner();
  if (current.checkId) currentCheck = current.checkId;
  updateNavigation(current);
  const heading = showScreen(current.screen);
  const moveFocus = !firstRoute;
  firstRoute = false;
  if (currentCheck && CHECK_SCREENS.includes(current.screen)) followBackground();
  try {
    if (current.screen === 'overview') await loadOverview();
    else if (current.screen === 'findings') await loadFindings();
    else if (current.screen === 'structure') await loadStructure();
    else if (current.screen === 'settings') await renderSettings($('settings'), settingsContext);
    else if (current.screen === 'docs') await renderDocs($('docs'));
    else if (current.screen === 'batch') showBatch();
  } catch (error) {
    failureBanner(error, route);
    return;
  }
  if (moveFocus) heading.focus();
}

// The overview an analysis just fetched for its announcement is shown once without asking again.
let freshOverview = null;

async function loadOverview() {
  $('overview').replaceChildren(element('p', t('common.loading')));
  $('overview-downloads').replaceChildren();
  const fresh = freshOverview && freshOverview.checkId === currentCheck ? freshOverview.overview : null;
  freshOverview = null;
  const overview = fresh ?? await getJson(checkUrl(currentCheck, 'overview'), 'check');
  renderOverview($('overview'), overview, currentCheck);
  $('overview-downloads').replaceChildren(downloadsPanel(currentCheck));
}

// keepState: the findings are rebuilt under the reader (background work added to them): the
// cards that were open open again, and the focus returns to where it was, or to its card.
async function loadFindings({ keepState = false } = {}) {
  const box = $('findings');
  const openIds = keepState ? [...box.querySelectorAll('details.card[open]')].map((card) => card.dataset.findingId) : [];
  if (!keepState) {
    box.replaceChildren(element('p', t('common.loading')));
    $('findings-downloads').replaceChildren();
  }
  const findings = await getJson(checkUrl(currentCheck, 'findings'), 'check');
  // Read only now: the reader may have moved on while the findings were on their way.
  const active = document.activeElement;
  const focusWasHere = keepState && box.contains(active);
  const focusId = focusWasHere ? active.id : '';
  const focusCard = focusWasHere ? active.closest('details.card')?.dataset.findingId : null;
  renderFindings(box, findings, findingsContext, { open: openIds });
  $('findings-downloads').replaceChildren(downloadsPanel(currentCheck));
  if (!focusWasHere) return;
  const card = (id) => box.querySelector(`details.card[data-finding-id="${CSS.escape(id)}"]`);
  const target = (focusId && document.getElementById(focusId)) || (focusCard && card(focusCard)?.querySelector(':scope > summary'))
    || $('findings-heading');
  target.focus();
}

async function loadStructure() {
  $('structure').replaceChildren(element('p', t('common.loading')));
  const structure = await getJson(checkUrl(currentCheck, 'structure'), 'check');
  renderStructure($('structure'), structure, currentCheck);
}

// The extra checks and the full tree texts arrive after the analysis: their panel sits below the
// findings; once the texts are complete, the screen that shows them is loaded again.
function followBackground() {
  watchBackground(currentCheck, {
    extrasBox: () => $('extras'),
    textBoxes: () => [$('findings-texts'), $('structure-texts')],
    onTextsComplete: () => {
      const screen = parseRoute().screen;
      const reload = screen === 'findings' ? () => loadFindings({ keepState: true }) : screen === 'structure' ? loadStructure : null;
      reload?.().then(() => announce(t('background.texts_done'))).catch(() => {});
    },
    // The extra checks' cards join the findings; their completion is announced by the panel.
    onExtrasMerged: () => {
      if (parseRoute().screen === 'findings') loadFindings({ keepState: true }).catch(() => {});
    },
  });
}

// Hiding and showing again: the findings are reloaded at once (the overview reads them afresh
// when it is next shown), so both always agree; focus returns to the findings heading.
const findingsContext = {
  get checkId() { return currentCheck; },
  async onHide(card, reason) {
    try {
      await sendJson('PUT', checkUrl(currentCheck, `ignored/${encodeURIComponent(card.id)}`), { reason }, 'check');
      await loadFindings();
      announce(t('findings.hidden_done', { title: card.title }));
      $('findings-heading').focus();
    } catch (error) {
      failureBanner(error, route);
    }
  },
  async onShow(card) {
    try {
      await request(checkUrl(currentCheck, `ignored/${encodeURIComponent(card.id)}`), { method: 'DELETE' }, 'check');
      await loadFindings();
      announce(t('findings.shown_again', { title: card.title }));
      $('findings-heading').focus();
    } catch (error) {
      failureBanner(error, route);
    }
  },
};

// --- language -----------------------------------------------------------------------------------

async function loadTexts() {
  const locale = await getJson('/api/locale');
  setTexts(locale.language, locale.strings);
  applyTexts();
}

async function fillLanguageSwitch() {
  const select = $('language-select');
  const { languages } = await getJson('/api/locale/available');
  select.replaceChildren(...languages.map((code) => {
    const option = element('option', tOr(`language.${code}`, code));
    option.value = code;
    option.lang = code;
    option.selected = code === currentLanguage();
    return option;
  }));
}

async function setLanguage(language) {
  const locale = await sendJson('PUT', '/api/locale', { language }, { 400: t('errors.language_unavailable', { lang: language }) });
  setTexts(locale.language, locale.strings);
  applyTexts();
  await fillLanguageSwitch();
  firstRoute = true; // keep the focus where the reader is
  await route();
  announce(t('language.changed'));
}

const settingsContext = { language: currentLanguage, setLanguage };

$('language-select').addEventListener('change', async (event) => {
  try {
    await setLanguage(event.target.value);
  } catch (error) {
    failureBanner(error);
  }
});

// --- analysis -----------------------------------------------------------------------------------

// The refusal is shown beside the form, and the field it concerns takes the focus.
function showUploadError(message, field = fileInput) {
  uploadError.textContent = message;
  uploadError.hidden = false;
  progressPanel.hidden = true;
  field.focus();
}

// Only a change of phase is announced; percent and times are shown beside it.
let lastPhase = null;
const STEP_NAMED_AFTER_S = 30;
function renderProgress(record) {
  const percent = record.percent ?? 0;
  $('progress-bar').value = percent;
  if (record.phase !== lastPhase) {
    lastPhase = record.phase;
    $('progress-text').textContent = tOr(`phases.${record.phase}`, record.phase_label_de);
  }
  let facts = `${t('progress.percent', { percent })} · ${t('progress.elapsed', { time: t('progress.seconds', { n: record.elapsed_seconds ?? 0 }) })}`;
  if (record.show_eta && record.eta_seconds != null) {
    facts += ` · ${t('progress.eta', { time: t('progress.seconds', { n: record.eta_seconds }) })}`;
  }
  // A step that takes long is named with its time, so that a slow file does not look stuck.
  const step = record.step;
  if (step && step.elapsed_seconds > STEP_NAMED_AFTER_S) {
    const n = step.elapsed_seconds;
    const time = n >= 120 ? t('progress.minutes', { n: Math.floor(n / 60) }) : t('progress.seconds', { n });
    facts += ` · ${t('progress.step_running', { step: tOr(`steps.${step.id}`, step.label_de), time })}`;
  }
  $('progress-eta').textContent = facts;
}

const UNREACHABLE_FOR_MS = 120000;
const pause = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// Polls the progress until the analysis is done or failed; answers the final record and, when
// the service already sent it, the overview. A restarted service no longer knows the analysis
// (phase "unknown") and a restarting one does not answer for a moment: the progress then reads
// "Status unbekannt" and polling goes on, while the overview is asked for directly; the service
// answers it from the stored report or analyses the stored PDF again, and that new run shows
// its phases to the polling.
async function follow(checkId) {
  let direct = null;
  let overview = null;
  let failure = null;
  let unreachableSince = null;
  const unknown = { phase: 'unknown', phase_label_de: t('phases.unknown'), percent: 0 };
  for (;;) {
    if (overview) return { record: { phase: 'done' }, overview };
    if (failure) throw failure;
    let record;
    try {
      record = await getJson(checkUrl(checkId, 'progress'), 'check');
      unreachableSince = null;
    } catch (error) {
      if (!serviceAway(error)) throw error;
      unreachableSince ??= Date.now();
      if (Date.now() - unreachableSince > UNREACHABLE_FOR_MS) throw error;
      record = unknown;
    }
    renderProgress(record);
    if (record.phase === 'done' || record.phase === 'error') return { record };
    if (record.phase === 'unknown' && !direct && unreachableSince === null) {
      direct = getJson(checkUrl(checkId, 'overview'), 'check').then(
        (answer) => { overview = answer; },
        (error) => { if (serviceAway(error)) direct = null; else failure = error; });
    }
    await pause(500);
  }
}

// start: a function that sends the request and answers with the upload response; field: the
// form field a refusal sends the focus back to.
async function analyse(start, name, field = fileInput) {
  if (analysing) return;
  analysing = true;
  hideBanner();
  uploadError.hidden = true;
  lastPhase = null;
  try {
    progressPanel.hidden = false;
    $('progress-file').textContent = t('upload.uploading');
    $('progress-text').textContent = t('upload.uploading');
    const upload = await start();
    $('progress-file').textContent = upload.pdf_name ?? name;
    announce(t('upload.started', { name: upload.pdf_name ?? name }));
    followedCheck = upload.check_id;
    cancelButton.hidden = false;
    cancelButton.disabled = false;
    const { record, overview: early } = await follow(upload.check_id);
    cancelButton.hidden = true;
    if (record.cancelled) {
      showUploadError(t('progress.cancelled'), field);
      return;
    }
    if (record.phase !== 'done') {
      showUploadError(t('errors.analysis_failed', { error: record.error ?? record.phase_label_de }), field);
      return;
    }
    currentCheck = upload.check_id;
    const overview = early ?? await getJson(checkUrl(currentCheck, 'overview'), 'check');
    freshOverview = { checkId: currentCheck, overview };
    announce(t('progress.finished', {
      status: overview.pdfua_status_label.replace('\n', ' '),
      errors: overview.findings_summary.errors,
      hints: overview.findings_summary.hints,
    }));
    progressPanel.hidden = true;
    firstRoute = false;
    location.hash = `#/checks/${encodeURIComponent(currentCheck)}/overview`;
  } catch (error) {
    showUploadError(error.message, field);
  } finally {
    analysing = false;
    followedCheck = null;
    cancelButton.hidden = true;
  }
}

// Stopping the analysis that is followed: the service kills its workers and the progress then
// reads "error" with `cancelled`, which ends the following above.
let followedCheck = null;
const cancelButton = $('progress-cancel');
cancelButton.addEventListener('click', async () => {
  if (!followedCheck) return;
  cancelButton.disabled = true;
  try {
    await sendJson('POST', checkUrl(followedCheck, 'cancel'), {}, 'check');
    announce(t('progress.cancelling'));
  } catch (error) {
    cancelButton.disabled = false;
    failureBanner(error);
  }
});

function isPdfName(name) {
  return /\.pdf$/i.test(name);
}

function uploadFile(file) {
  if (!file) {
    showUploadError(t('upload.choose_first'));
    return;
  }
  if (!isPdfName(file.name)) {
    showUploadError(t('errors.not_pdf'));
    return;
  }
  const data = new FormData();
  data.append('file', file);
  analyse(() => request('/api/checks', { method: 'POST', body: data }, intakeRefusals()), file.name);
}

// What the service's refusals of a file mean, in the reader's words.
function intakeRefusals() {
  return { 400: t('errors.not_pdf'), 404: t('errors.file_not_found'), 413: t('errors.too_large') };
}

function openPath(path, field) {
  if (!isPdfName(path)) {
    showUploadError(t('errors.not_pdf'), field);
    return;
  }
  // A path that ends in .pdf is refused with 400 only when the file cannot be read.
  const refusals = { ...intakeRefusals(), 400: t('errors.file_unreadable') };
  analyse(() => sendJson('POST', '/api/checks/open-local', { path }, refusals), path, field);
}

initBatch();

uploadForm.addEventListener('submit', (event) => {
  event.preventDefault();
  uploadFile(fileInput.files[0]);
});

$('path-form').addEventListener('submit', (event) => {
  event.preventDefault();
  openPath($('path-input').value.trim(), $('path-input'));
});

// The skip link moves the focus to the content and leaves the address (and so the screen) alone.
document.querySelector('.skip-link').addEventListener('click', (event) => {
  event.preventDefault();
  $('main').focus();
});

// Drag and drop: a file dropped anywhere is analysed (the start screen shows its progress);
// the browser never navigates away to the dropped file itself.
const dropZone = $('drop-zone');
for (const type of ['dragenter', 'dragover']) {
  window.addEventListener(type, (event) => {
    event.preventDefault();
    if (parseRoute().screen === 'start') dropZone.classList.add('dragging');
  });
}
window.addEventListener('dragleave', (event) => {
  if (!event.relatedTarget) dropZone.classList.remove('dragging');
});
window.addEventListener('drop', (event) => {
  event.preventDefault();
  dropZone.classList.remove('dragging');
  const files = event.dataTransfer?.files;
  if (!files || !files.length) return;
  if (parseRoute().screen !== 'start') location.hash = '#/';
  uploadFile(files[0]);
});

// --- start --------------------------------------------------------------------------------------

window.addEventListener('hashchange', route);

async function startUp() {
  try {
    await loadTexts();
    await fillLanguageSwitch();
  } catch (error) {
    showBanner(error.message, [button(tOr('common.retry', 'Erneut versuchen'), () => location.reload())]);
    return;
  }
  const params = new URLSearchParams(location.search);
  const given = params.get('open');
  if (given) {
    // Opened from the desktop with a file: analyse it once; a reload does not start it again.
    history.replaceState(null, '', location.pathname + location.hash);
    await route();
    openPath(given.trim(), fileInput);
    announce(t('upload.opened_from_system', { name: given.split('/').pop() }));
    return;
  }
  await route();
}

startUp();
