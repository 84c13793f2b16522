// Shared by the long runs against the real service: start it in a fresh HOME, upload, follow,
// and look at its process (memory, open files, children) through /proc.
import { readFileSync, readdirSync, readlinkSync, statSync } from 'node:fs';
import path from 'node:path';
import { startService } from '../e2e/support.mjs';

export { startService };

export async function upload(url, file) {
  const form = new FormData();
  form.append('file', new Blob([readFileSync(file)], { type: 'application/pdf' }), path.basename(file));
  const response = await fetch(`${url}/api/checks`, { method: 'POST', body: form });
  const body = await response.json().catch(() => null);
  return { status: response.status, body };
}

export const pause = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// Polls the progress until done or error; answers the last record (phase "timeout" after
// `limitMs`).
export async function follow(url, id, limitMs) {
  const until = Date.now() + limitMs;
  for (;;) {
    const record = await (await fetch(`${url}/api/checks/${id}/progress`)).json();
    if (record.phase === 'done' || record.phase === 'error') return record;
    if (Date.now() > until) return { ...record, phase: 'timeout' };
    await pause(250);
  }
}

export function rssMiB(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
    return Math.round(Number(line.split(/\s+/)[1]) / 1024);
  } catch {
    return 0;
  }
}

export function openFiles(pid) {
  try {
    return readdirSync(`/proc/${pid}/fd`).length;
  } catch {
    return 0;
  }
}

// What the open files of `pid` are (paths, sockets, pipes), for a report.
export function openFileTargets(pid) {
  try {
    return readdirSync(`/proc/${pid}/fd`).map((fd) => { try { return readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { return '?'; } });
  } catch {
    return [];
  }
}

// Processes whose parent is `pid`, with their age in seconds.
export function children(pid) {
  const ticks = 100;
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) !== pid) continue;
      const started = Number(fields[19]) / ticks;
      out.push({ pid: Number(entry), age: uptime - started, exe: (() => { try { return readlinkSync(`/proc/${entry}/exe`); } catch { return '?'; } })() });
    } catch {
      // the process ended meanwhile
    }
  }
  return out;
}

// Files in `folder` (not recursive) whose names end in .tmp or .part.
export function temporaries(folder) {
  try {
    return readdirSync(folder).filter((name) => /\.(tmp|part)$/.test(name) && statSync(path.join(folder, name)).isFile());
  } catch {
    return [];
  }
}
