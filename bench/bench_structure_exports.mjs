// The tag-tree exports of the long generated document against the small test report, both
// analysed by the real service: the PDF listing's time and the service's peak memory while it
// is made (the service is restarted after the analyses, so the peak is the export's), and the
// stand-alone HTML page's time from opening the saved file in Chromium until a click on a collapsible row has
// taken effect.
// Run from the repository root after `npm ci` in tests/e2e: node bench/bench_structure_exports.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startService, launchBrowser } from '../tests/e2e/support.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(root, process.env.ZELVORA_BUILD_DIR ?? 'build');
const RUNS = 3;
const PDF_SECONDS = 30;
const PDF_MIB = 400;
const HTML_SECONDS = 3;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function peakMib(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024;
}

async function analyse(url, file) {
  const form = new FormData();
  form.append('file', new Blob([readFileSync(file)], { type: 'application/pdf' }), path.basename(file));
  const { check_id: id } = await (await fetch(`${url}/api/checks`, { method: 'POST', body: form })).json();
  for (;;) {
    const record = await (await fetch(`${url}/api/checks/${id}/progress`)).json();
    if (record.phase === 'done') return id;
    if (record.phase === 'error') throw new Error(`analysis of ${file} failed: ${JSON.stringify(record)}`);
    await new Promise((resolve) => { setTimeout(resolve, 500); });
  }
}

async function nodeCount(url, id) {
  const csv = await (await fetch(`${url}/api/checks/${id}/structure.csv`)).text();
  return csv.split('\r\n').filter((line) => line && !line.startsWith('#')).length - 1;
}

async function pdfRun(url, id) {
  const start = performance.now();
  const response = await fetch(`${url}/api/checks/${id}/structure.pdf`);
  const bytes = (await response.arrayBuffer()).byteLength;
  if (!response.ok) throw new Error(`structure.pdf: ${response.status}`);
  return { seconds: (performance.now() - start) / 1000, bytes };
}

// Load the page, then click the first folded row (opening a deferred part where there is one)
// and wait for the frame that shows it.
async function htmlRun(page, file) {
  const start = performance.now();
  await page.goto(`file://${file}`, { waitUntil: 'load' });
  await page.evaluate(() => new Promise((resolve) => {
    const row = document.querySelector('#zt-tree li.zt-coll.zt-collapsed > .zt-row') ??
      document.querySelector('#zt-tree li.zt-coll > .zt-row');
    if (row) row.click();
    requestAnimationFrame(() => requestAnimationFrame(resolve));
  }));
  return (performance.now() - start) / 1000;
}

const longPdf = execFileSync('bench/long_document/make_long_pdf.sh', [path.join(build, 'bench', 'long_document')],
                             { cwd: root, encoding: 'utf8' }).trim();
const smallPdf = path.join(root, 'tests', 'fixtures', 'tagged_report.pdf');
const home = mkdtempSync(path.join(tmpdir(), 'zelvora-bench-structure-'));
let service = await startService(path.join(build, 'zelvora-pdf'), home);
let status = 0;
const browser = await launchBrowser();
try {
  const small = await analyse(service.url, smallPdf);
  const long = await analyse(service.url, longPdf);
  const nodes = { small: await nodeCount(service.url, small), long: await nodeCount(service.url, long) };

  // A fresh service: its peak memory is what reading the check and writing the listing take.
  service.child.kill('SIGTERM');
  await new Promise((resolve) => { service.child.once('exit', resolve); });
  service = await startService(path.join(build, 'zelvora-pdf'), home);
  const idleMib = peakMib(service.child.pid);
  const smallPdfRun = await pdfRun(service.url, small);
  const longPdfRuns = [];
  for (let run = 0; run < RUNS; run += 1) longPdfRuns.push(await pdfRun(service.url, long));
  const pdfMib = peakMib(service.child.pid);
  const pdfSeconds = median(longPdfRuns.map((r) => r.seconds));
  console.log(`bench_structure_exports: nodes ${nodes.small} (small) and ${nodes.long} (long)`);
  console.log(`bench_structure_exports: structure PDF small ${smallPdfRun.seconds.toFixed(2)} s, long ${pdfSeconds.toFixed(2)} s ` +
              `(${(longPdfRuns[0].bytes / 1048576).toFixed(1)} MiB file), ratio ${(pdfSeconds / smallPdfRun.seconds).toFixed(0)}×; ` +
              `service peak ${pdfMib.toFixed(0)} MiB (idle ${idleMib.toFixed(0)} MiB) (budget ${PDF_SECONDS} s, ${PDF_MIB} MiB)`);
  if (pdfSeconds > PDF_SECONDS || pdfMib > PDF_MIB) status = 1;

  const page = await browser.newPage();
  // Opened as the saved file is: from disk.
  const smallHtml = path.join(home, 'small.html');
  const longHtml = path.join(home, 'long.html');
  writeFileSync(smallHtml, await (await fetch(`${service.url}/api/checks/${small}/structure.html`)).text());
  writeFileSync(longHtml, await (await fetch(`${service.url}/api/checks/${long}/structure.html`)).text());
  const smallTimes = [];
  const longTimes = [];
  for (let run = 0; run < RUNS; run += 1) {
    smallTimes.push(await htmlRun(page, smallHtml));
    longTimes.push(await htmlRun(page, longHtml));
  }
  const htmlSeconds = median(longTimes);
  console.log(`bench_structure_exports: structure HTML (${(statSync(longHtml).size / 1048576).toFixed(1)} MiB) interactive after ` +
              `${htmlSeconds.toFixed(2)} s, small ${median(smallTimes).toFixed(2)} s, ratio ` +
              `${(htmlSeconds / median(smallTimes)).toFixed(1)}× (budget ${HTML_SECONDS} s)`);
  if (htmlSeconds > HTML_SECONDS) status = 1;
} finally {
  await browser.close();
  service.child.kill('SIGTERM');
  rmSync(home, { recursive: true, force: true });
}
process.exit(status);
