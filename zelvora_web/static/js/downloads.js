// Reports and exports of a check as files. The findings report and lists are made by export
// jobs that carry the level-1 check marks kept in this browser; their progress is shown while
// they run. In the desktop window files go through its native save dialog, in a browser they
// are ordinary downloads.
import { t } from './i18n.js';
import { element, button, announce, uniqueId } from './dom.js';
import { ApiError, checkUrl, detailText, errorText, sendJson } from './api.js';
import { level1Documentation } from './level1.js';

const POLL_MS = 300;

const ITEMS = [
  { key: 'findings_pdf', job: 'pdf' },
  { key: 'findings_json', job: 'json' },
  { key: 'findings_csv', job: 'csv' },
  { key: 'status_pdfua', path: 'status-report/pdf?type=pdfua' },
  { key: 'status_wcag', path: 'status-report/pdf?type=wcag' },
  { key: 'annotated', path: 'annotated.pdf' },
  { key: 'level3', path: 'report/level3.pdf' },
  { key: 'level2', path: 'report/level2.pdf' },
  { key: 'level1', level1: true },
  { key: 'structure_pdf', path: 'structure.pdf' },
  { key: 'structure_html', path: 'structure.html' },
  { key: 'structure_json', path: 'structure.json' },
  { key: 'structure_csv', path: 'structure.csv' },
];

// The file name of an attachment answer; the fallback when it names none.
function attachmentName(response, fallback) {
  const header = response.headers.get('Content-Disposition') || '';
  const match = /filename="([^"]+)"/.exec(header);
  return match ? match[1] : fallback;
}

async function fetchFile(url, options = {}) {
  let response;
  try {
    response = await fetch(url, options);
  } catch {
    throw new ApiError(t('errors.service_unreachable'), 0);
  }
  if (!response.ok) {
    const body = await response.json().catch(() => null);
    throw new ApiError(t('errors.request_failed', { status: response.status }), response.status, detailText(body));
  }
  return { blob: await response.blob(), name: attachmentName(response, 'export') };
}

function base64Of(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).split(',', 2)[1] ?? '');
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

// True when the file was saved (or handed to the browser's download).
async function saveFile({ blob, name }) {
  if (window.zelvoraDesktop && typeof window.zelvoraDesktop.saveFile === 'function') {
    return Boolean(await window.zelvoraDesktop.saveFile(name, await base64Of(blob), false));
  }
  const url = URL.createObjectURL(blob);
  const link = element('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
  return true;
}

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

async function runJob(checkId, format, bar, label) {
  const started = await sendJson('POST', checkUrl(checkId, `report/${format}/start`), level1Documentation(checkId), 'check');
  const id = encodeURIComponent(started.export_id);
  for (;;) {
    const response = await fetch(`/api/exports/${id}/progress`);
    const record = await response.json().catch(() => null);
    if (!response.ok || !record) throw new ApiError(t('downloads.job_lost'), response.status, detailText(record));
    bar.value = Number(record.percent) || 0;
    label.textContent = record.phase_label_de || record.phase || '';
    if (record.phase === 'done') break;
    if (record.phase === 'error') throw new ApiError(t('downloads.job_failed'), 500, record.error || '');
    await sleep(POLL_MS);
  }
  return fetchFile(`/api/exports/${id}/download`);
}

// A button that fetches a file and saves it, telling the reader how it went in `status`.
export function fileButton(label, url, status) {
  let busy = false;
  return button(label, async () => {
    if (busy) return;
    busy = true;
    status.textContent = t('downloads.preparing', { name: label });
    announce(status.textContent);
    try {
      const file = await fetchFile(url);
      const saved = await saveFile(file);
      status.textContent = saved ? t('downloads.saved', { name: file.name }) : t('downloads.cancelled');
    } catch (error) {
      status.textContent = t('downloads.failed', { name: label, error: errorText(error) });
    } finally {
      busy = false;
    }
    announce(status.textContent);
  });
}

export function downloadsPanel(checkId) {
  const section = element('section', null, 'panel downloads');
  const headingId = uniqueId('downloads-heading');
  const heading = element('h2', t('downloads.title'));
  heading.id = headingId;
  section.setAttribute('aria-labelledby', headingId);
  section.append(heading, element('p', t('downloads.hint'), 'help'));
  const list = element('ul', null, 'download-list');
  const progress = element('div', null, 'download-progress');
  progress.hidden = true;
  const barId = uniqueId('download-bar');
  const label = element('label', '');
  label.htmlFor = barId;
  const bar = element('progress');
  bar.id = barId;
  bar.max = 100;
  bar.value = 0;
  progress.append(label, bar);
  const status = element('p', '', 'download-status');
  let busy = false;
  for (const item of ITEMS) {
    const entry = element('li');
    const trigger = button(t(`downloads.${item.key}`), async () => {
      if (busy) return;
      busy = true;
      const name = t(`downloads.${item.key}`);
      status.textContent = t('downloads.preparing', { name });
      announce(t('downloads.preparing', { name }));
      progress.hidden = !item.job;
      try {
        let file;
        if (item.job) {
          file = await runJob(checkId, item.job, bar, label);
        } else if (item.level1) {
          // The level-1 documentation: the check marks kept in this browser, signed with the
          // reviewer of the settings.
          const body = { ...level1Documentation(checkId), check_id: checkId };
          file = await fetchFile('/api/report/level1.pdf', {
            method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
          });
        } else {
          file = await fetchFile(checkUrl(checkId, item.path));
        }
        const saved = await saveFile(file);
        status.textContent = saved ? t('downloads.saved', { name: file.name }) : t('downloads.cancelled');
        announce(status.textContent);
      } catch (error) {
        status.textContent = t('downloads.failed', { name, error: errorText(error) });
        announce(status.textContent);
      } finally {
        progress.hidden = true;
        busy = false;
      }
    });
    trigger.dataset.download = item.key;
    entry.append(trigger);
    list.append(entry);
  }
  section.append(list, progress, status);
  return section;
}
