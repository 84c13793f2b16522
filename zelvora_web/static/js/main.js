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

function showError(message) {
  uploadError.textContent = message;
  uploadError.hidden = false;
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
});
