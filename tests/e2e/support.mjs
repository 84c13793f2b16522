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

// A findings view with one card of every kind the screen treats apart: an error, a hint, a
// document-wide finding, an extra check with its verdict, level-1 steps in two groups (one with
// sub-aspects and their automatic findings), a hidden card and a difference note.
// `previewUrl`: an image the service can serve, for the automatic finding with a preview.
export function cardKindsFindings(previewUrl) {
  const base = {
    subsection: null, description: null, repair_hint: null, count: 1, belegklasse: 'vermutet', standards: [],
    extra_verdict: null, profile_visibility: ['basic', 'strict'], not_in_dach: false, strict_only: false,
    category: null, required_if_label: null, no_elements_label: null, locations: [], scope: 'local',
    scope_note: null, ignored_reason: null, ignored_at: null, is_currently_automated: false, sub_aspects: [],
    manual_status: null, manual_comment: null,
  };
  const card = (fields) => ({ ...base, ...fields });
  const place = (page, detail) => ({ page, font_sample: null, detail, hint: null, bbox: null, preview_url: null });
  const sub = (id, title, autoFindings, automated) => ({
    id, title_de: title, severity: 'pflicht', is_currently_automated: automated, automation_possible: automated,
    primary_source: 'ISO 14289-1', description_de: `Beschreibung von ${id}`, required_if_label: null,
    no_elements_label: null, auto_findings: autoFindings, standards: [],
  });
  const step = (id, title, group, fields = {}) => card({
    id, severity: 'open_unclassified', severity_label: 'Sichtprüfung', section: 'Manuelle Prüfung', subsection: group,
    title, description: `Was bei ${id} zu prüfen ist.`, category: 'mandatory', belegklasse: 'wortlaut', ...fields,
  });
  const error = card({
    id: 'verapdf-0-7-1--3', severity: 'error', severity_label: 'Fehler', section: '', title: 'Nicht getaggter Inhalt',
    description: 'Inhalt ist weder Artefakt noch getaggt.', count: 2, belegklasse: 'wortlaut',
    standards: [{ standard: 'ISO 14289-1', ref: '§7.1' }], locations: [place(1, 'Kopfzeile'), place(2, 'Fußzeile')],
  });
  const documentWide = card({
    id: 'verapdf-1-7-21-4-1--1', severity: 'error', severity_label: 'Fehler', section: '',
    title: 'Schrift nicht eingebettet', count: 40, scope: 'document',
    scope_note: 'Die Ursache liegt in einer einzigen Schriftdefinition.',
    locations: Array.from({ length: 40 }, (_, i) => place(i + 1, 'Schrift Arial')),
  });
  const hint = card({
    id: 'pdfua-warn-lang-hint', severity: 'hint', severity_label: 'Hinweis', section: '', title: 'Sprache eines Absatzes fehlt',
    locations: [place(3, 'P ohne Lang')],
  });
  const extra = card({
    id: 'extra-figure-placement-all', severity: 'hint', severity_label: 'Zusatzprüfung', section: '',
    title: '2 Figure/Note ohne /Placement-Konvention', count: 2, belegklasse: 'marktstandard',
    extra_verdict: {
      verdict_de: 'Kein Fehler', beleg_de: 'ISO 32000-2 nennt /Placement optional.', dach_tab_de: 'PDF/UA',
      dach_warning_de: 'Figure ohne Placement-Attribut', quelle_de: 'ISO 32000-2 §14.8.5.4', ua2_hinweis_de: null,
      methodik_hinweis_de: null,
    },
    locations: [place(4, 'Figure-Tag ohne /Placement-Attribut'), place(5, 'Figure-Tag ohne /Placement-Attribut')],
  });
  const steps = [
    step('S1-MAN-1', 'Lesereihenfolge und Gliederung sind sichtgeprüft', 'Pflichtprüfschritte', {
      sub_aspects: [
        sub('S1-MAN-1a', 'Lesereihenfolge folgt dem Inhalt', [
          { page: 2, detail: 'Tag: Figure – springt von Seite 3 zurück auf Seite 2', hint: null, font_sample: 'Abb. 1', preview_url: previewUrl },
          { page: 4, detail: 'Tag: P – springt von Seite 5 zurück auf Seite 4', hint: null, font_sample: null, preview_url: null },
        ], true),
        sub('S1-MAN-1b', 'Überschriftenhierarchie ist vollständig', [], true),
        sub('S1-MAN-1d', 'Kästen stehen an der richtigen Stelle', [], false),
      ],
    }),
    step('S1-MAN-2', 'Semantik des Tag-Baums ist sichtgeprüft', 'Pflichtprüfschritte'),
    step('S1-HINT-4', 'Tabellen haben sinnvolle Kopfzellen', 'Tabellen', {
      category: 'recommended', no_elements_label: 'Keine Tabellen vorhanden', is_currently_automated: true,
      count: 1, locations: [place(6, 'TD leer (Zeile 2, Spalte 3)')],
    }),
  ];
  const hidden = card({
    id: 'verapdf-2-7-18-1--2', severity: 'error', severity_label: 'Fehler', section: '', title: 'Link ohne Alternativtext',
    ignored_reason: 'Bewusst so gestaltet', ignored_at: '2026-05-28T14:03:22',
  });
  return {
    active_profile: 'basic', active_profile_label: 'Basis', manual_profile_label: 'BMUV-Profil (Standard)',
    total_finding_types: 7, total_instances: 47, error_count: 2, hint_count: 2, open_count: 3,
    sections: [
      { section: 'pdfua', items: [error, documentWide, hint] },
      { section: 'level_1', items: steps },
      { section: 'extra', items: [extra] },
    ],
    pac_difference_notes: [{
      id: 'lbl-body', title_de: 'Lbl ohne LBody', standard_program_de: 'Warnung im Reiter Qualität',
      why_de: 'ISO 32000-2 erlaubt Lbl allein.', source_de: 'ISO 32000-2 Annex L',
    }],
    ignored_items: [hidden],
  };
}
