// A batch of 15 corpus files against the sum of their single analyses, both through the real
// service: each single file is uploaded and followed until its analysis is done, one after
// another; then the same files go in one batch into a temporary folder, followed until the
// batch is done (its reports and overview files included). Budget: the batch within 1.5x the
// sum of the single analyses.
// Run from the repository root: node bench/bench_batch.mjs
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startService } from '../tests/e2e/support.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(root, process.env.ZELVORA_BUILD_DIR ?? 'build');
const corpus = path.resolve(root, process.env.ZELVORA_CORPUS ?? '../shared/corpus/verapdf-ua1');
const BUDGET = 1.5;
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

function pdfsBelow(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...pdfsBelow(full));
    else if (entry.name.toLowerCase().endsWith('.pdf')) out.push(full);
  }
  return out;
}

let statusCode = 0;
const all = pdfsBelow(corpus).sort();
if (all.length < 15) {
  console.log(`bench_batch: corpus not found at ${corpus}; skipped`);
  process.exit(0);
}
// Fifteen files spread over the corpus (every n-th), so that every section is in it.
const step = Math.floor(all.length / 15);
const files = Array.from({ length: 15 }, (_, i) => all[i * step]);
const home = mkdtempSync(path.join(tmpdir(), 'zelvora-bench-batch-'));
const service = await startService(path.join(build, 'zelvora-pdf'), home);
try {
  let single = 0;
  for (const file of files) {
    const start = performance.now();
    const form = new FormData();
    form.append('file', new Blob([readFileSync(file)], { type: 'application/pdf' }), path.basename(file));
    const { check_id: id } = await (await fetch(`${service.url}/api/checks`, { method: 'POST', body: form })).json();
    for (;;) {
      const record = await (await fetch(`${service.url}/api/checks/${id}/progress`)).json();
      if (record.phase === 'done' || record.phase === 'error') break;
      await sleep(100);
    }
    single += (performance.now() - start) / 1000;
  }

  const out = mkdtempSync(path.join(tmpdir(), 'zelvora-bench-batch-out-'));
  const start = performance.now();
  const form = new FormData();
  form.append('output_dir', out);
  for (const file of files) {
    form.append('files', new Blob([readFileSync(file)], { type: 'application/pdf' }), path.basename(file));
  }
  const answer = await (await fetch(`${service.url}/api/batch`, { method: 'POST', body: form })).json();
  let record;
  for (;;) {
    record = await (await fetch(`${service.url}/api/batch/${answer.batch_id}/progress`)).json();
    if (record.status === 'done') break;
    await sleep(100);
  }
  const batch = (performance.now() - start) / 1000;
  const written = readdirSync(out).length;
  const bytes = readdirSync(out).reduce((sum, name) => sum + statSync(path.join(out, name)).size, 0);
  rmSync(out, { recursive: true, force: true });
  const ratio = batch / single;
  console.log(`bench_batch: 15 files, single analyses ${single.toFixed(1)} s in sum, batch ${batch.toFixed(1)} s ` +
              `(${written} files, ${(bytes / 1048576).toFixed(1)} MiB written), ratio ${ratio.toFixed(2)}x (budget ${BUDGET}x)`);
  if (ratio > BUDGET) statusCode = 1;
} finally {
  service.child.kill('SIGTERM');
  rmSync(home, { recursive: true, force: true });
}
process.exit(statusCode);
