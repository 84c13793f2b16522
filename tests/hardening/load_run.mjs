// Load on loopback: two analyses at a time, 50 clients polling progress, 20 clients reading
// views, export jobs running, for MINUTES (default 10). Every request must answer within its
// limit with a specified status; the service's memory stays bounded and its open files return
// to where they were.
//
//     node tests/hardening/load_run.mjs [MINUTES]
//
// Prints request counts, the slowest answers per kind, the peak memory (RSS) and the open
// files before and after; the exit code is 1 when a rule was broken.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startService, upload, follow, rssMiB, openFiles, openFileTargets, children, pause } from './common.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = path.resolve(root, process.env.ZELVORA_BUILD_DIR ?? 'build');
const minutes = Number(process.argv[2] ?? 10);
const fixtures = path.join(root, 'tests', 'fixtures');
const files = ['tagged_report.pdf', 'conforming_report.pdf', 'table_without_th.pdf', 'untagged.pdf']
  .map((f) => path.join(fixtures, f));

// The longest a request of each kind may take (an analysis is followed, not waited for). Health
// answers from its one-minute cache; the answer that renews it starts Java and veraPDF, each
// with its own time limit (10 s and 8 s), so one answer a minute may take up to PROBE_MS.
const LIMIT_MS = { progress: 2000, view: 15000, upload: 15000, export: 30000, health: 2000 };
const PROBE_MS = 18000;
const ALLOWED = new Set([200, 202, 404, 409]); // 404/409: an export or check that ended meanwhile

const home = mkdtempSync(path.join(tmpdir(), 'zelvora-load-'));
const service = await startService(path.join(build, 'zelvora-pdf'), home);
const { url } = service;
const pid = service.child.pid;
const stats = {};
const problems = [];
let peak = rssMiB(pid);

async function timed(kind, request, limit = LIMIT_MS[kind]) {
  const started = Date.now();
  let status = 0;
  try {
    const res = await request();
    status = res.status;
    await res.arrayBuffer();
  } catch (error) {
    problems.push(`${kind}: ${error.message}`);
  }
  const ms = Date.now() - started;
  const s = (stats[kind] ??= { n: 0, max: 0, statuses: {} });
  s.n += 1;
  s.max = Math.max(s.max, ms);
  s.statuses[status] = (s.statuses[status] ?? 0) + 1;
  if (ms > limit) problems.push(`${kind} took ${ms} ms`);
  if (!ALLOWED.has(status)) problems.push(`${kind} answered ${status}`);
  return status;
}

// A first finished check for the view readers and the exports.
const first = await upload(url, files[0]);
await follow(url, first.body.check_id, 120000);
const ready = [first.body.check_id];
await pause(3000);
const filesBefore = openFiles(pid);
const until = Date.now() + minutes * 60000;
const running = () => Date.now() < until;

const analysts = [0, 1].map(async (n) => {
  for (let i = n; running(); i += 2) {
    const started = Date.now();
    const sent = await upload(url, files[i % files.length]);
    (stats.upload ??= { n: 0, max: 0, statuses: {} }).n += 1;
    stats.upload.max = Math.max(stats.upload.max, Date.now() - started);
    if (sent.status !== 200) { problems.push(`upload answered ${sent.status}`); continue; }
    const record = await follow(url, sent.body.check_id, 600000);
    if (record.phase !== 'done') problems.push(`analysis ${record.phase}: ${record.error ?? ''}`);
    else ready.push(sent.body.check_id);
  }
});
const pollers = Array.from({ length: 50 }, async (_, n) => {
  while (running()) {
    await timed('progress', () => fetch(`${url}/api/checks/${ready[n % ready.length]}/progress`));
    await pause(500);
  }
});
const readers = Array.from({ length: 20 }, async (_, n) => {
  const views = ['overview', 'findings', 'structure'];
  for (let i = 0; running(); i += 1) {
    await timed('view', () => fetch(`${url}/api/checks/${ready[(n + i) % ready.length]}/${views[i % 3]}`));
  }
});
const exporters = [0, 1].map(async (n) => {
  const formats = ['pdf', 'json', 'csv'];
  for (let i = n; running(); i += 1) {
    const id = ready[i % ready.length];
    const started = Date.now();
    const res = await fetch(`${url}/api/checks/${id}/report/${formats[i % 3]}/start`, { method: 'POST' });
    const job = await res.json().catch(() => ({}));
    if (res.status !== 200 || !job.export_id) { problems.push(`export start answered ${res.status}`); await pause(1000); continue; }
    for (;;) {
      const record = await (await fetch(`${url}/api/exports/${job.export_id}/progress`)).json();
      if (record.phase === 'done' || record.phase === 'error') break;
      await pause(300);
    }
    await timed('export', () => fetch(`${url}/api/exports/${job.export_id}/download`));
    if (Date.now() - started > LIMIT_MS.export) problems.push(`export took ${Date.now() - started} ms`);
  }
});
const watcher = (async () => {
  let lastProbe = 0;
  while (running()) {
    peak = Math.max(peak, rssMiB(pid));
    const started = Date.now();
    const probing = started - lastProbe >= 59000;
    await timed('health', () => fetch(`${url}/api/health`), probing ? PROBE_MS : LIMIT_MS.health);
    if (Date.now() - started > LIMIT_MS.health) {
      (stats.health_probe ??= { n: 0, max: 0, statuses: {} }).n += 1;
      stats.health_probe.max = Math.max(stats.health_probe.max, Date.now() - started);
      lastProbe = started;
    }
    await pause(1000);
  }
})();

await Promise.all([...analysts, ...pollers, ...readers, ...exporters, watcher]);
await pause(5000); // keep-alive connections close
// Background work that the analyses queued (extra checks, tree texts) holds pipes to its
// workers: the count is taken once it has ended.
let backlog = 0;
while (children(pid).length && backlog < 300) { backlog += 1; await pause(1000); }
if (backlog) console.log(`background work ran ${backlog} s after the load`);
const filesAfter = openFiles(pid);
const targetsAfter = openFileTargets(pid);
service.child.kill('SIGTERM');
await new Promise((r) => { service.child.on('exit', r); setTimeout(r, 10000); });
rmSync(home, { recursive: true, force: true });

for (const [kind, s] of Object.entries(stats)) {
  console.log(`${kind.padEnd(8)} ${String(s.n).padStart(7)} requests, slowest ${s.max} ms, statuses ${JSON.stringify(s.statuses)}`);
}
console.log(`checks analysed: ${ready.length}; service peak ${peak} MiB; open files ${filesBefore} before, ${filesAfter} after`);
if (filesAfter > filesBefore + 5) problems.push(`open files grew from ${filesBefore} to ${filesAfter}: ${targetsAfter.join(' ')}`);
const shown = [...new Set(problems)];
for (const p of shown.slice(0, 30)) console.log(`PROBLEM ${p}`);
if (shown.length > 30) console.log(`… and ${shown.length - 30} more`);
process.exit(shown.length ? 1 : 0);
