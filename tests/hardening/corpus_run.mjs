// Every PDF of the given folders through the whole service: upload, analysis, then overview,
// findings and structure. Each analysis must end with a report or a German reason, the service
// must stay up, no worker may outlive its time limit, and no temporary file may stay behind.
//
//     node tests/hardening/corpus_run.mjs [--odd] FOLDER...
//
// --odd adds the generated bombs and broken files (build/tests/make-bomb-pdfs). The build
// folder is ZELVORA_BUILD_DIR (default build). Prints one line per file and a summary; the
// exit code is 1 when any rule above was broken.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startService, upload, follow, rssMiB, children, temporaries } from './common.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = path.resolve(root, process.env.ZELVORA_BUILD_DIR ?? 'build');
const WORKER_LIMIT_S = 1260; // the longest worker limit (20 min) and a minute to be killed
const ANALYSIS_LIMIT_MS = 30 * 60 * 1000;

function pdfsIn(folder) {
  const found = [];
  const stack = [folder];
  while (stack.length) {
    const dir = stack.pop();
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      const info = statSync(full);
      if (info.isDirectory()) stack.push(full);
      else if (/\.pdf$/i.test(name)) found.push(full);
    }
  }
  return found.sort();
}

const args = process.argv.slice(2);
const home = mkdtempSync(path.join(tmpdir(), 'zelvora-corpus-'));
const files = [];
if (args.includes('--odd')) {
  const odd = path.join(home, 'odd');
  execFileSync(path.join(build, 'tests', 'make-bomb-pdfs'), [odd]);
  files.push(...pdfsIn(odd));
}
for (const folder of args.filter((a) => a !== '--odd')) files.push(...pdfsIn(folder));

const problems = [];
const counts = { done: 0, error: 0 };
const slowest = [];
let peak = 0;
const service = await startService(path.join(build, 'zelvora-pdf'), home);
const pid = service.child.pid;
try {
  for (const file of files) {
    const started = Date.now();
    const sent = await upload(service.url, file);
    if (sent.status !== 200) {
      // A refusal before the analysis (an empty file, a wrong name) must say why.
      if (!sent.body?.detail) problems.push(`${file}: upload ${sent.status} without a reason`);
      console.log(`refused ${sent.status} ${path.basename(file)}: ${sent.body?.detail ?? ''}`);
      continue;
    }
    const id = sent.body.check_id;
    const record = await follow(service.url, id, ANALYSIS_LIMIT_MS);
    const seconds = (Date.now() - started) / 1000;
    if (record.phase === 'timeout') problems.push(`${file}: analysis still running after ${ANALYSIS_LIMIT_MS / 60000} min`);
    if (record.phase === 'error' && !(record.error ?? '').trim()) problems.push(`${file}: error without a reason`);
    counts[record.phase] = (counts[record.phase] ?? 0) + 1;
    let views = '';
    if (record.phase === 'done') {
      for (const view of ['overview', 'findings', 'structure']) {
        const res = await fetch(`${service.url}/api/checks/${id}/${view}`);
        views += ` ${view}=${res.status}`;
        if (res.status !== 200) problems.push(`${file}: ${view} answered ${res.status}`);
        await res.arrayBuffer();
      }
    }
    const health = await fetch(`${service.url}/api/health`).then((r) => r.status).catch(() => 0);
    if (health !== 200) {
      problems.push(`${file}: the service stopped answering`);
      break;
    }
    for (const child of children(pid)) {
      if (child.age > WORKER_LIMIT_S) problems.push(`${file}: worker ${child.pid} alive for ${Math.round(child.age)} s`);
    }
    peak = Math.max(peak, rssMiB(pid));
    slowest.push({ file, seconds });
    console.log(`${record.phase.padEnd(5)} ${seconds.toFixed(1).padStart(6)} s ${path.basename(file)}${views}${record.phase === 'error' ? ` – ${record.error}` : ''}`);
  }
  // Background work (extra checks, tree texts) may still run: give it a moment, then look for
  // what it leaves behind.
  for (let i = 0; i < 120 && children(pid).length; i += 1) await new Promise((r) => { setTimeout(r, 1000); });
  const left = temporaries(path.join(home, '.zelvora-pdf', 'output', 'uploads'));
  if (left.length) problems.push(`temporary files left: ${left.join(', ')}`);
} finally {
  service.child.kill('SIGTERM');
  await new Promise((r) => { service.child.on('exit', r); setTimeout(r, 10000); });
  rmSync(home, { recursive: true, force: true });
}

slowest.sort((a, b) => b.seconds - a.seconds);
console.log(`\n${files.length} files: ${counts.done} done, ${counts.error} error${counts.timeout ? `, ${counts.timeout} timeout` : ''}; service peak ${peak} MiB`);
console.log(`slowest: ${slowest.slice(0, 5).map((s) => `${path.basename(s.file)} ${s.seconds.toFixed(1)} s`).join(', ')}`);
for (const p of problems) console.log(`PROBLEM ${p}`);
process.exit(problems.length ? 1 : 0);
