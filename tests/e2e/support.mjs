// Shared by the end-to-end tests and the interface benchmark: the real service in a given HOME,
// Debian's Chromium, and a synthetic findings view of any size.
import { spawn } from 'node:child_process';
import { chromium } from 'playwright-core';

export function startService(executable, home) {
  return new Promise((resolve, reject) => {
    const child = spawn(executable, ['--headless'], { env: { ...process.env, HOME: home }, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    const timer = setTimeout(() => reject(new Error(`service did not start: ${output}`)), 20000);
    const onData = (chunk) => {
      output += chunk;
      const match = output.match(/http:\/\/127\.0\.0\.1:\d+/);
      if (match) {
        clearTimeout(timer);
        resolve({ child, url: match[0] });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => reject(new Error(`service ended (${code}): ${output}`)));
  });
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// `cards` cards in one section; the first has `places` places, the others one each.
export function syntheticFindings(cards, places) {
  const card = (i, count) => ({
    id: `big-${i}`, severity: 'error', severity_label: 'Fehler', section: 'pdfua', subsection: null,
    title: `Befund ${i}`, description: 'Beschreibung', repair_hint: 'Hinweis', count,
    belegklasse: 'wortlaut', standards: [{ standard: 'ISO 14289-1', ref: '7.1' }], extra_verdict: null,
    profile_visibility: ['basic', 'strict'], not_in_dach: false, strict_only: false, category: null,
    required_if_label: null, no_elements_label: null,
    locations: Array.from({ length: count }, (_, k) => ({ page: null, font_sample: null, detail: `Objekt ${k}`, hint: null, bbox: null, preview_url: null })),
    scope: 'local', scope_note: null, ignored_reason: null, ignored_at: null, is_currently_automated: true,
    sub_aspects: [], manual_status: null, manual_comment: null,
  });
  const items = [card(0, places)];
  for (let i = 1; i < cards; i += 1) items.push(card(i, 1));
  return {
    active_profile: 'basic', active_profile_label: 'Basis', manual_profile_label: null,
    total_finding_types: cards, total_instances: places + cards - 1, error_count: cards, hint_count: 0, open_count: 0,
    sections: [{ section: 'pdfua', items }], pac_difference_notes: [], ignored_items: [],
  };
}
