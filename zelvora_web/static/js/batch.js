// The batch screen: up to 15 PDF files and an output folder go to the service together; the
// run's progress per file is polled until the batch is done, then the overview files are named.
// Only the start and the end are announced; a refusal is shown in the screen's alert line and
// the field it concerns takes the focus.
import { t } from './i18n.js';
import { element, announce } from './dom.js';
import { getJson, request, errorText, serviceAway } from './api.js';

const MAX_BATCH_FILES = 15;
const POLL_MS = 1000;
const UNREACHABLE_FOR_MS = 120000;
const $ = (id) => document.getElementById(id);
const pause = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

let lastRecord = null;
let running = false;

function showError(message, field) {
  const line = $('batch-error');
  line.textContent = message;
  line.hidden = false;
  if (field) field.focus();
}

function hideError() {
  $('batch-error').hidden = true;
  $('batch-error').textContent = '';
}

function isPdfName(name) {
  return /\.pdf$/i.test(name);
}

function pdfuaText(file) {
  if (file.pdfua_conform === true) return t('batch.pdfua_yes');
  if (file.pdfua_conform === false) return t('batch.pdfua_no');
  return '–';
}

function reportsCell(file) {
  const cell = element('td');
  if (file.status === 'error') {
    cell.append(element('p', t('batch.file_error', { detail: file.error ?? '' }), 'error'));
    return cell;
  }
  const names = [file.pdfua_bericht_file, file.stufe_file].filter(Boolean);
  if (!names.length) {
    cell.textContent = '–';
    return cell;
  }
  const list = element('ul', null, 'plain-list');
  for (const name of names) list.append(element('li', name));
  cell.append(list);
  return cell;
}

function fileTable(record) {
  const table = element('table', null, 'batch-table');
  table.append(element('caption', t('batch.table_caption'), 'visually-hidden'));
  const head = element('tr');
  for (const key of ['col_file', 'col_status', 'col_pdfua', 'col_level', 'col_reports']) {
    const cell = element('th', t(`batch.${key}`));
    cell.scope = 'col';
    head.append(cell);
  }
  const thead = element('thead');
  thead.append(head);
  const body = element('tbody');
  for (const file of record.files ?? []) {
    const row = element('tr');
    const name = element('th', file.name);
    name.scope = 'row';
    row.append(name, element('td', t(`batch.status_${file.status}`)), element('td', pdfuaText(file)),
      element('td', file.highest_level == null ? '–' : String(file.highest_level)), reportsCell(file));
    body.append(row);
  }
  table.append(thead, body);
  return table;
}

function doneText(record) {
  return t('batch.done', { dir: record.output_dir ?? '' });
}

function renderRecord(record) {
  $('batch-progress').hidden = false;
  $('batch-status').textContent = record.status === 'done'
    ? doneText(record)
    : t('batch.running', { processed: record.processed ?? 0, total: record.total ?? 0 });
  $('batch-table').replaceChildren(fileTable(record));
  const result = $('batch-result');
  result.replaceChildren();
  if (record.status !== 'done') return;
  result.append(element('h3', t('batch.overview_files')));
  const names = record.overview_files ?? [];
  if (!names.length) {
    result.append(element('p', t('batch.no_overview')));
    return;
  }
  const list = element('ul', null, 'plain-list');
  for (const name of names) list.append(element('li', name));
  result.append(list);
}

// Polls until the batch is done; a service that does not answer for a while ends the polling
// with its message.
async function follow(batchId) {
  let unreachableSince = null;
  for (;;) {
    let record;
    try {
      record = await getJson(`/api/batch/${encodeURIComponent(batchId)}/progress`, { 404: t('batch.unknown') });
      unreachableSince = null;
    } catch (error) {
      if (!serviceAway(error)) throw error;
      unreachableSince ??= Date.now();
      if (Date.now() - unreachableSince > UNREACHABLE_FOR_MS) throw error;
      await pause(POLL_MS);
      continue;
    }
    lastRecord = record;
    renderRecord(record);
    if (record.status === 'done') return record;
    await pause(POLL_MS);
  }
}

async function start(event) {
  event.preventDefault();
  if (running) return;
  hideError();
  const filesField = $('batch-files');
  const dirField = $('batch-dir');
  const files = [...filesField.files];
  const folder = dirField.value.trim();
  if (!files.length) return showError(t('batch.no_files'), filesField);
  if (files.length > MAX_BATCH_FILES) return showError(t('batch.too_many', { n: MAX_BATCH_FILES }), filesField);
  const notPdf = files.find((file) => !isPdfName(file.name));
  if (notPdf) return showError(t('batch.not_pdf', { name: notPdf.name }), filesField);
  if (!folder) return showError(t('batch.no_folder'), dirField);

  const form = new FormData();
  form.append('output_dir', folder);
  for (const file of files) form.append('files', file, file.name);
  running = true;
  $('batch-start').disabled = true;
  try {
    const answer = await request('/api/batch', { method: 'POST', body: form });
    announce(t('batch.started', { n: answer.file_count }));
    const record = await follow(answer.batch_id);
    announce(doneText(record));
  } catch (error) {
    showError(errorText(error), error.status === 400 && /Ausgabeordner/.test(error.detail ?? '') ? dirField : filesField);
  } finally {
    running = false;
    $('batch-start').disabled = false;
  }
}

export function initBatch() {
  $('batch-form').addEventListener('submit', start);
  $('batch-files').addEventListener('change', () => {
    const n = $('batch-files').files.length;
    $('batch-files-help').textContent = n ? t('batch.files_selected', { n }) : t('batch.files_help');
  });
}

// The screen again (another screen was shown, or the language changed): the last state.
export function showBatch() {
  if (lastRecord) renderRecord(lastRecord);
}
