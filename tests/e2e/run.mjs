// End-to-end tests of the web interface: the real service in a temporary HOME, driven in
// Debian's headless Chromium. Every screen is checked with axe-core (no violations allowed)
// and kept as a screenshot in <build>/e2e-artifacts.
import { mkdtempSync, mkdirSync, rmSync, readdirSync, readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { startService, launchBrowser, syntheticFindings, cardKindsFindings } from './support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const build = path.resolve(root, process.env.ZELVORA_BUILD_DIR ?? 'build');
const artifacts = path.join(build, 'e2e-artifacts');
const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
mkdirSync(artifacts, { recursive: true });

const failures = [];
function check(condition, message) {
  if (!condition) failures.push(message);
}

async function axe(page, screen) {
  await page.addScriptTag({ path: axePath });
  const result = await page.evaluate(async () =>
    window.axe.run(document, { runOnly: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] }));
  for (const v of result.violations) {
    failures.push(`${screen}: axe ${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  }
  await page.screenshot({ path: path.join(artifacts, `${screen}.png`), fullPage: true });
}


const fixture = (name) => path.join(root, 'tests', 'fixtures', name);
const service = { child: null, url: null };
const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? '');
const text = async (page, selector) => (await page.textContent(selector)) ?? '';

// The focus outline of the focused element against the colour beside it, which must reach 3:1:
// the element's own background for a ring drawn over its edge, else whatever lies under the ring.
const focusContrast = (page) => page.evaluate(() => {
  const el = document.activeElement;
  const style = getComputedStyle(el);
  const rgba = (colour) => {
    const parts = (colour.match(/rgba?\(([^)]+)\)/)?.[1] ?? '').split(/[\s,/]+/).filter(Boolean).map(Number);
    return parts.length >= 3 ? { r: parts[0], g: parts[1], b: parts[2], a: parts[3] ?? 1 } : null;
  };
  const luminance = ({ r, g, b }) => {
    const f = (v) => { const c = v / 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const background = (nodes) => nodes.map((n) => rgba(getComputedStyle(n).backgroundColor)).find((c) => c && c.a > 0)
    ?? { r: 255, g: 255, b: 255 };
  const what = `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}.${el.className}`;
  const width = parseFloat(style.outlineWidth);
  const offset = parseFloat(style.outlineOffset) || 0;
  const ring = rgba(style.outlineColor);
  if (style.outlineStyle === 'none' || !(width >= 2) || !ring) return { ratio: 0, what };
  let beside;
  if (offset < 0) {
    const chain = [];
    for (let n = el; n; n = n.parentElement) chain.push(n);
    beside = background(chain);
  } else {
    const rect = el.getBoundingClientRect();
    const x = rect.left + rect.width / 2;
    const above = rect.top - offset - width / 2;
    const y = above >= 0 ? above : rect.bottom + offset + width / 2;
    beside = background(document.elementsFromPoint(x, y).filter((n) => n !== el && !el.contains(n)));
  }
  const [light, dark] = [luminance(ring), luminance(beside)].sort((a, b) => b - a);
  return { ratio: (light + 0.05) / (dark + 0.05), what };
});

// The texts that reached a live region since the last call; the first call starts listening.
const spoken = (page) => page.evaluate(() => {
  if (!window.spokenLog) {
    window.spokenLog = [];
    const live = '[aria-live], [role="status"], [role="alert"], [role="log"]';
    new MutationObserver((records) => {
      const regions = new Set(records.map((r) => (r.target.nodeType === 1 ? r.target : r.target.parentElement)?.closest(live)));
      for (const region of regions) {
        if (region && region.textContent.trim() && !region.closest('[hidden]')) window.spokenLog.push(region.textContent.trim());
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['hidden'] });
  }
  return window.spokenLog.splice(0);
});

// The overview names the file (it replaces the previous check's overview once loaded).
const fileShown = (page, name) => page.waitForFunction(
  (n) => document.querySelector('#overview .file-line')?.textContent.includes(n), name, { timeout: 30000 })
  .then(() => true, () => false);

async function screenShown(page, screen) {
  await page.waitForSelector(`#screen-${screen}:not([hidden])`, { timeout: 60000 });
}

async function dropFile(page, file) {
  const data = readFileSync(file).toString('base64');
  const transfer = await page.evaluateHandle(({ name, data }) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], name, { type: 'application/pdf' }));
    return dt;
  }, { name: path.basename(file), data });
  await page.dispatchEvent('main', 'dragover', { dataTransfer: transfer });
  await page.dispatchEvent('main', 'drop', { dataTransfer: transfer });
}

const home = mkdtempSync(path.join(tmpdir(), 'zelvora-e2e-'));
let browser;
try {
  Object.assign(service, await startService(path.join(build, 'zelvora-pdf'), home));
  browser = await launchBrowser();
  const page = await browser.newPage();
  page.on('pageerror', (error) => failures.push(`page error: ${error.message}`));
  if (process.env.ZELVORA_E2E_VERBOSE) {
    page.on('console', (m) => console.log(`console ${m.type()}: ${m.text()}`));
    page.on('response', async (r) => {
      if (r.url().includes('/api/checks')) console.log(`${r.status()} ${r.url()} ${(await r.text().catch(() => '')).slice(0, 120)}`);
    });
  }
  await page.goto(service.url);
  await page.waitForSelector('#language-select option', { state: 'attached' });
  await axe(page, 'start');

  // Upload with the keyboard only: the skip link comes first, then header and navigation,
  // then the file field; the upload is sent with Enter. Every stop shows a visible focus ring.
  const weakRings = [];
  const ring = async () => {
    const { ratio, what } = await focusContrast(page);
    if (ratio < 3) weakRings.push(`${what} ${ratio.toFixed(2)}:1`);
  };
  await page.keyboard.press('Tab');
  check(await page.evaluate(() => document.activeElement?.classList.contains('skip-link')),
        'start: the first Tab stop is the skip link');
  await ring();
  for (let i = 0; i < 12 && (await focusedId(page)) !== 'file-input'; i += 1) {
    await page.keyboard.press('Tab');
    await ring();
  }
  check((await focusedId(page)) === 'file-input', 'start: the file field is reached with Tab');
  await page.setInputFiles('#file-input', fixture('tagged_report.pdf'));
  // The first two progress answers say that the page sample has run for 150 s: the progress
  // line names the step and its time.
  let slowAnswers = 2;
  await page.route('**/progress', async (r) => {
    const response = await r.fetch();
    const json = await response.json();
    if (slowAnswers <= 0) return r.fulfill({ response, json });
    slowAnswers -= 1;
    return r.fulfill({ response, json: { ...json, phase: 'loading', percent: 0,
      step: { id: 'render_probe', label_de: 'Seitenprobe', elapsed_seconds: 150 } } });
  });
  await page.keyboard.press('Tab');
  await ring();
  await page.keyboard.press('Enter');
  await page.waitForSelector('#progress-panel:not([hidden])');
  const slowSaid = await page.waitForFunction(() => /Seitenprobe läuft seit 2 min/.test(document.getElementById('progress-eta').textContent),
                                              null, { timeout: 10000 }).then(() => true, () => false);
  check(slowSaid, `progress: a long step is named with its time (${await text(page, '#progress-eta')})`);
  await screenShown(page, 'overview');
  await page.unroute('**/progress');
  check(/Prüfung abgeschlossen/.test(await text(page, '#announcer')), `result: the outcome is announced, got "${await text(page, '#announcer')}"`);
  check((await focusedId(page)) === 'overview-heading', 'result: focus moves to the overview heading');
  check(/#\/checks\/[0-9a-f]+\/overview$/.test(page.url()), `result: the address names the check (${page.url()})`);
  const checkId = page.url().match(/checks\/([0-9a-f]+)/)[1];

  // The skip link moves the focus to the content and keeps the screen and its address.
  const overviewUrl = page.url();
  await page.focus('.skip-link');
  await page.keyboard.press('Enter');
  await page.waitForTimeout(100);
  check(page.url() === overviewUrl && (await focusedId(page)) === 'main' && await page.isVisible('#screen-overview'),
        `skip link: focus on the content, same screen (${page.url()}, focus ${await focusedId(page)})`);

  // Overview: four levels, level 4 first, requirements on request; the engine is named.
  const levels = page.locator('.levels li.level');
  check((await levels.count()) === 4, 'overview: four level rows');
  check(/^Stufe 4/.test((await levels.first().locator('h3').textContent()) ?? ''), 'overview: level 4 comes first');
  await levels.first().locator('summary').focus();
  await page.keyboard.press('Enter');
  await page.waitForSelector('.levels li.level table.requirements tbody tr');
  check(/eingebaute Prüf-Engine/.test(await text(page, '#overview')), 'overview: names the validator engine');
  await axe(page, 'overview');

  // Downloads: the findings list through an export job, and the status report directly.
  for (const [key, pattern] of [['findings_csv', /__zelvora-befunde-\d{4}-\d{2}-\d{2}\.csv$/],
                                ['findings_pdf', /__zelvora-befunde-\d{4}-\d{2}-\d{2}\.pdf$/],
                                ['structure_html', /__zelvora-strukturbaum-\d{4}-\d{2}-\d{2}\.html$/],
                                ['status_pdfua', /__zelvora-pdfua-\d{4}-\d{2}-\d{2}\.pdf$/],
                                ['structure_csv', /__zelvora-strukturbaum-\d{4}-\d{2}-\d{2}\.csv$/]]) {
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: 60000 }),
      page.click(`#overview-downloads button[data-download="${key}"]`),
    ]);
    check(pattern.test(download.suggestedFilename()), `downloads: ${key} file name (${download.suggestedFilename()})`);
    await page.waitForFunction(() => /gespeichert/.test(document.querySelector('#overview-downloads .download-status')?.textContent ?? ''));
  }

  // Findings through the navigation, with the keyboard; a card opened with Enter lists its
  // places with a page preview.
  await page.focus('nav a[data-route="findings"]');
  await page.keyboard.press('Enter');
  await screenShown(page, 'findings');
  await page.waitForSelector('details.card');
  check((await focusedId(page)) === 'findings-heading', 'findings: focus on the heading');
  const cards = page.locator('details.card');
  const withPage = cards.filter({ has: page.locator('summary') }).first();
  await withPage.locator('summary').focus();
  await page.keyboard.press('Enter');
  await page.waitForSelector('details.card[open] .places li');
  // The evidence class explains itself on request, by keyboard: the next Tab stop, opened with Enter.
  await page.keyboard.press('Tab');
  check(await page.evaluate(() => document.activeElement?.parentElement?.matches('details.evidence')),
        'findings: the evidence class is the next Tab stop');
  await page.keyboard.press('Enter');
  check(await page.isVisible('details.card[open] details.evidence[open] .help'), 'findings: Enter shows what the evidence class means');
  check(/Seite 1/.test((await withPage.textContent()) ?? ''), 'findings: the card lists its page');
  const preview = page.locator('details.card[open] img.preview').first();
  if (await preview.count()) {
    await preview.scrollIntoViewIfNeeded();
    await page.waitForFunction(() => {
      const img = document.querySelector('details.card[open] img.preview');
      return !img || (img.complete && img.naturalWidth > 0);
    }, null, { timeout: 30000 });
  }
  check((await page.locator('details.card[open] img.preview').count()) >= 1, 'findings: a page preview at the place');
  await axe(page, 'finding-open');

  // Hide the card with a reason, then show it again, with the keyboard.
  const before = await cards.count();
  const overviewBefore = await page.evaluate(async (id) => (await fetch(`/api/checks/${id}/overview`)).json(), checkId);
  const errorsBefore = overviewBefore.findings_summary?.errors;
  check(errorsBefore > 0, `hide: errors before hiding (${JSON.stringify(overviewBefore).slice(0, 200)})`);
  await withPage.locator('.hide-form input').fill('Bewusst so gestaltet');
  await withPage.locator('.hide-form input').press('Enter');
  await page.waitForSelector('.hidden-list li');
  check((await page.locator('details.card').count()) === before - 1, 'hide: the card leaves its section');
  await page.waitForFunction(() => /ausgeblendet/.test(document.getElementById('announcer').textContent));
  check((await focusedId(page)) === 'findings-heading', 'hide: focus on the findings heading');
  await axe(page, 'finding-hidden');
  await page.focus('nav a[data-route="overview"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#overview .tiles');
  check(Number(await page.locator('.tiles li strong').first().textContent()) === errorsBefore - 1,
        'hide: the overview counts one error less');
  await page.focus('nav a[data-route="findings"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.hidden-list button');
  await page.locator('.hidden-list button').first().focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction((n) => document.querySelectorAll('details.card').length === n, before);
  check(!(await page.locator('.hidden-list').count()), 'unhide: the hidden list is gone');

  // The extra checks run after the analysis: their panel below the findings fills as they end.
  const extrasDone = await page.waitForFunction(() => {
    const bar = document.querySelector('#extras progress');
    return bar && bar.max > 0 && bar.value === bar.max;
  }, null, { timeout: 120000 }).then(() => true, () => false);
  const extrasShown = await text(page, '#extras');
  check(extrasDone && /Zusätzliche Prüfungen/.test(extrasShown) && /Doppelte MCID auf einer Seite: keine Befunde/.test(extrasShown),
        `extras: every extra check ends and is listed (${extrasShown.slice(0, 300)})`);
  const merged = await page.evaluate(async (id) => (await fetch(`/api/checks/${id}/extras`)).json(), checkId);
  check(merged.complete && merged.merged, `extras: merged into the report (${JSON.stringify(merged).slice(0, 200)})`);
  await axe(page, 'findings-extras');

  // Every kind of card, from a view that holds each once: section titles, hints under their own
  // heading, the verdict block in place of description and standards, one note instead of the
  // places of a document-wide finding, the level-1 groups as sub-headings, sub-aspects with their
  // automatic findings, the difference notes and a hidden card with the time it was hidden.
  await page.route('**/api/checks/feedfeedfeedf001/findings',
                   (r) => r.fulfill({ json: cardKindsFindings(`/api/preview/figure-page-thumb/${checkId}/1.png`) }));
  await page.goto(`${service.url}/#/checks/feedfeedfeedf001/findings`);
  await page.waitForSelector('.section-level_1 details.card');
  const sectionTitles = await page.locator('#findings h2').allTextContents();
  check(JSON.stringify(sectionTitles) === JSON.stringify(['PDF/UA-1-Basis', 'Stufe 1 – Manuelle Sichtprüfung', 'Zusätzliche Prüfungen',
                                                          'Unterschiede zum DACH-Standardprogramm', 'Ausgeblendete Befunde (1)']),
        `kinds: section titles (${JSON.stringify(sectionTitles)})`);
  check((await page.locator('h3.hints-heading', { hasText: 'Hinweise – ändern den Konformitätsstatus nicht' }).count()) === 2,
        'kinds: hints under their own heading in both sections that have some');
  check(JSON.stringify(await page.locator('.section-level_1 .subsection').allTextContents()) === '["Pflichtprüfschritte","Tabellen"]',
        'kinds: the level-1 groups are sub-headings');
  const openCard = async (id) => {
    const card = page.locator(`details.card[data-finding-id="${id}"]`);
    await card.locator(':scope > summary').click();
    await page.waitForSelector(`details.card[data-finding-id="${id}"][data-filled]`);
    return card;
  };
  const extraCard = await openCard('extra-figure-placement-all');
  const extraText = (await extraCard.textContent()) ?? '';
  check(/Einordnung/.test(extraText) && /Kein Fehler/.test(extraText) && /Figure ohne Placement-Attribut/.test(extraText) &&
        !/Beschreibung|Belege/.test(extraText), `kinds: the verdict replaces description and standards (${extraText.slice(0, 200)})`);
  const wide = await openCard('verapdf-1-7-21-4-1--1');
  check((await wide.locator('.scope-note').textContent()) === 'Die Ursache liegt in einer einzigen Schriftdefinition.' &&
        !(await wide.locator('.places').count()), 'kinds: a document-wide finding shows its note, not its 40 places');
  const collecting = await openCard('S1-MAN-1');
  check((await collecting.locator('.sub-aspect').count()) === 3, 'kinds: three sub-aspects');
  check((await collecting.locator('.sub-aspect').first().locator('.places li').count()) === 2 &&
        /Seite 2 – Textauszug: „Abb. 1“ – Tag: Figure/.test((await collecting.locator('.sub-aspect .places li').first().textContent()) ?? ''),
        'kinds: the automatic findings of a sub-aspect with page, sample and detail');
  await page.waitForFunction(() => {
    const img = document.querySelector('.sub-aspect img.preview');
    return img && img.complete && img.naturalWidth > 0;
  }, null, { timeout: 30000 }).catch(() => failures.push('kinds: the preview of an automatic finding is shown'));
  check(/nichts gefunden/.test((await collecting.locator('.sub-aspect').nth(1).textContent()) ?? ''),
        'kinds: an automated sub-aspect without findings says so');
  const single = await openCard('S1-HINT-4');
  check(/nicht anwendbar \(Keine Tabellen vorhanden\)/.test((await single.locator('.checklist').textContent()) ?? ''),
        'kinds: "nicht anwendbar" names when a step does not apply');
  check(/Ausgeblendet am 28\.05\.2026, 14:03/.test(await text(page, '.hidden-list')) &&
        /Bewusst so gestaltet/.test(await text(page, '.hidden-list')), `kinds: the hidden card with reason and time (${await text(page, '.hidden-list')})`);
  await page.locator('.differences summary').first().click();
  check(/ISO 32000-2 erlaubt Lbl allein/.test(await text(page, '.differences')), 'kinds: the difference note explains itself');
  await axe(page, 'findings-kinds');
  await page.unroute('**/api/checks/feedfeedfeedf001/findings');

  // The level-1 checklist of the real check: three steps with three statuses (one chosen with the
  // arrow keys), a sub-aspect, a comment and the audit notes; each status change is announced
  // once. After a reload all of it is still there, and level1Documentation gives it in the shape
  // of the report requests.
  await page.goto(`${service.url}/#/checks/${checkId}/findings`);
  const steps = page.locator('.section-level_1 details.card');
  const stepsShown = await steps.first().waitFor({ timeout: 30000 }).then(() => true, () => false);
  check(stepsShown, 'level 1: the findings of the check list its level-1 steps (section "level_1")');
  if (stepsShown) {
    const total = await steps.count();
    const opened = async (i) => {
      const card = steps.nth(i);
      if (!(await card.evaluate((d) => d.open))) {
        await card.locator(':scope > summary').focus();
        await page.keyboard.press('Enter');
        await card.locator('.checklist').waitFor();
      }
      return card;
    };
    await spoken(page);
    await (await opened(0)).locator('.checklist input[value="passed"]').check();
    await (await opened(1)).locator('.checklist input[value="failed"]').check();
    const third = await opened(2);
    await third.locator('.checklist input[value="open"]').focus();
    await page.keyboard.press('ArrowLeft');
    check(await third.locator('.checklist input[value="not_applicable"]').isChecked(), 'level 1: the arrow keys choose a status');
    await page.waitForTimeout(300);
    const said = await spoken(page);
    check(said.length === 3 && /: bestanden\./.test(said[0]) && /: nicht bestanden\./.test(said[1]) &&
          /: nicht anwendbar\./.test(said[2]) && said[2].endsWith(`3 von ${total} Prüfschritten bearbeitet.`),
          `level 1: each change announced once (${JSON.stringify(said)})`);
    check((await text(page, '.section-level_1 .checklist-progress')) === `3 von ${total} Prüfschritten bearbeitet`,
          `level 1: progress (${await text(page, '.section-level_1 .checklist-progress')})`);
    check(/– bestanden$/.test((await steps.nth(0).locator(':scope > summary').textContent()) ?? ''), 'level 1: the summary shows the status');
    const firstSub = steps.nth(0).locator('.sub-aspect').first();
    const hasSub = (await firstSub.count()) > 0;
    if (hasSub) await firstSub.locator('input[value="passed"]').check();
    await steps.nth(0).locator('.checklist textarea').fill('Reihenfolge am Dokument geprüft');
    await page.fill('#audit-notes', 'Geprüft mit NVDA 2025.1');
    await axe(page, 'findings-level1');
    const ids = await steps.evaluateAll((cards) => cards.map((c) => c.dataset.findingId));

    await page.reload();
    await page.waitForSelector('.section-level_1 details.card');
    check((await text(page, '.section-level_1 .checklist-progress')) === `3 von ${total} Prüfschritten bearbeitet`, 'reload: progress kept');
    const kept = [];
    for (const [i, value] of [[0, 'passed'], [1, 'failed'], [2, 'not_applicable']]) {
      kept.push(await (await opened(i)).locator(`.checklist input[value="${value}"]`).isChecked());
    }
    check(kept.every(Boolean), `reload: the three ticks are there (${kept})`);
    if (hasSub) check(await steps.nth(0).locator('.sub-aspect').first().locator('input[value="passed"]').isChecked(), 'reload: the sub-aspect tick is there');
    check((await steps.nth(0).locator('.checklist textarea').inputValue()) === 'Reihenfolge am Dokument geprüft', 'reload: the comment is there');
    check((await page.inputValue('#audit-notes')) === 'Geprüft mit NVDA 2025.1', 'reload: the audit notes are there');

    const documentation = await page.evaluate(async (id) => (await import('/static/js/level1.js')).level1Documentation(id), checkId);
    const records = documentation.manual_checks;
    check(documentation.audit_notes === 'Geprüft mit NVDA 2025.1' && records.length === total &&
          JSON.stringify(records.map((r) => r.id)) === JSON.stringify(ids) &&
          JSON.stringify(records.map((r) => r.status)) === JSON.stringify(['passed', 'failed', 'not_applicable', ...Array(total - 3).fill('')]) &&
          JSON.stringify(Object.keys(records[0])) === '["id","title","status","comment","sub_aspects"]' &&
          records[0].comment === 'Reihenfolge am Dokument geprüft' && records.every((r) => r.title) &&
          (!hasSub || records[0].sub_aspects[0].status === 'passed'),
          `level 1: the documentation for the reports (${JSON.stringify(documentation).slice(0, 400)})`);
  }

  // The structure tree: one Tab stop, arrow keys move, Right/Left open and close.
  await page.focus('nav a[data-route="structure"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('[role="tree"] [role="treeitem"]');
  await page.keyboard.press('Tab'); // expand all
  await page.keyboard.press('Tab'); // collapse all
  await page.keyboard.press('Tab');
  await ring();
  const current = () => page.evaluate(() => {
    const item = document.activeElement;
    return { role: item.getAttribute('role'), level: item.getAttribute('aria-level'), expanded: item.getAttribute('aria-expanded'),
             label: item.textContent };
  });
  let node = await current();
  check(node.role === 'treeitem' && node.level === '1' && node.expanded === 'true', `tree: Tab reaches the open root (${JSON.stringify(node)})`);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  node = await current();
  check(node.level === '2' && /Document/.test(node.label), `tree: ArrowDown moves to the children (${JSON.stringify(node)})`);
  await page.keyboard.press('ArrowRight');
  check((await current()).expanded === 'true', 'tree: ArrowRight opens');
  await page.keyboard.press('ArrowRight');
  node = await current();
  check(node.level === '3' && /H1/.test(node.label) && /Jahresbericht 2026/.test(node.label), `tree: ArrowRight enters the first child (${JSON.stringify(node)})`);
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  check((await current()).expanded === 'false', 'tree: ArrowLeft goes to the parent and closes it');
  await page.keyboard.press('Home');
  check((await current()).level === '1', 'tree: Home goes to the root');
  const tabStops = () => page.evaluate(() => document.querySelectorAll('[role="tree"] [tabindex="0"]').length);
  check((await tabStops()) === 1, 'tree: one Tab stop');
  // "Alle aufklappen" rebuilds the items below the root: the Tab stop stays where the reader was.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  const treeItem = await current();
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Enter');
  check((await tabStops()) === 1, `tree: one Tab stop after "Alle aufklappen" (${await tabStops()})`);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  const after = await current();
  check(after.role === 'treeitem' && after.label === treeItem.label && after.level === treeItem.level,
        `tree: Tab returns to the same item after "Alle aufklappen" (${after.role} ${after.level} ${after.label.slice(0, 60)})`);
  check(!weakRings.length, `focus ring below 3:1: ${weakRings.join(', ')}`);
  check(/Alt|alt/.test(await text(page, '[role="tree"]')), 'tree: alternative texts shown');
  await page.waitForFunction(() => {
    const img = document.querySelector('[role="tree"] img.node-thumb');
    return img && img.complete && img.naturalWidth > 0;
  }, null, { timeout: 30000 }).catch(() => failures.push('tree: the figure shows its preview'));
  check(/0 Knoten mit Befunden/.test(await text(page, '#structure')), 'tree: the number of nodes with findings');
  await axe(page, 'structure');

  // Documentation of the check steps: every level as a section, and the catalogue as a file.
  await page.focus('nav a[data-route="docs"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#docs .doc-entry');
  check((await focusedId(page)) === 'docs-heading', 'docs: focus on the heading');
  check((await page.locator('#docs section.doc-level h2').allTextContents()).join('|') ===
        'Stufe 4|Stufe 3|Stufe 2|Stufe 1|Zusätzliche Prüfungen|Unterschiede zum DACH-Standardprogramm',
        `docs: the levels in order (${(await page.locator('#docs section.doc-level h2').allTextContents()).join('|')})`);
  check(await page.isVisible('#docs li[data-check-id="S4-FIGBBOX"] .doc-note'), 'docs: the note on the DACH standard program');
  const [docsFile] = await Promise.all([
    page.waitForEvent('download', { timeout: 60000 }),
    page.click('#docs button[data-download="docs_csv"]'),
  ]);
  check(/^zelvora__zelvora-pruefschritte-\d{4}-\d{2}-\d{2}\.csv$/.test(docsFile.suggestedFilename()),
        `docs: CSV file name (${docsFile.suggestedFilename()})`);
  await axe(page, 'docs');

  // Batch check with the keyboard: a relative folder is refused beside the form (focus on the
  // folder field); then two files into a real folder: one row per file with its reports, the
  // four overview files, and the start and the end each announced once.
  await page.focus('nav a[data-route="batch"]');
  await page.keyboard.press('Enter');
  await screenShown(page, 'batch');
  check((await focusedId(page)) === 'batch-heading', 'batch: focus on the heading');
  await page.setInputFiles('#batch-files', [fixture('untagged.pdf'), fixture('tagged_report.pdf')]);
  await page.fill('#batch-dir', 'berichte');
  await page.press('#batch-dir', 'Enter');
  await page.waitForSelector('#batch-error:not([hidden])');
  check((await text(page, '#batch-error')) === 'Ausgabeordner muss ein absoluter Pfad sein: berichte',
        `batch: the relative folder is refused (${await text(page, '#batch-error')})`);
  check((await focusedId(page)) === 'batch-dir', 'batch: focus on the folder field after the refusal');
  const batchDir = path.join(home, 'stapel');
  mkdirSync(batchDir);
  await page.fill('#batch-dir', batchDir);
  await spoken(page);
  await page.press('#batch-dir', 'Enter');
  await page.waitForFunction(() => document.querySelectorAll('#batch-result li').length === 4, null, { timeout: 240000 });
  check((await page.locator('#batch-table tbody tr').count()) === 2, 'batch: one row per file');
  check((await text(page, '#batch-table tbody tr:first-child')).includes('untagged__zelvora-pdfua-'),
        `batch: the status report is named (${await text(page, '#batch-table tbody tr:first-child')})`);
  check(readdirSync(batchDir).filter((n) => n.startsWith('stapel-uebersicht__zelvora-batch-')).length === 4,
        `batch: four overview files written (${readdirSync(batchDir).join(', ')})`);
  // The end is announced once the results are on the screen.
  await page.waitForFunction(() => /Stapelprüfung abgeschlossen/.test(document.getElementById('announcer').textContent),
                             null, { timeout: 10000 }).catch(() => {});
  const batchSpoken = await spoken(page);
  check(batchSpoken.filter((s) => s.startsWith('Stapelprüfung mit 2 Dateien gestartet')).length === 1 &&
        batchSpoken.filter((s) => s.startsWith('Stapelprüfung abgeschlossen')).length === 1,
        `batch: start and end announced once each (${batchSpoken.join(' | ')})`);
  await axe(page, 'batch');

  // Hostile document texts (an H1 that closes a script, an ActualText and an Alt that leave
  // their attribute): the structure screen and the stand-alone tag-tree page show them as text,
  // and nothing of theirs runs, also after expanding, searching and switching the view.
  {
    const hostile = await browser.newPage();
    hostile.on('pageerror', (error) => failures.push(`hostile page error: ${error.message}`));
    await hostile.goto(service.url);
    const hostileId = await hostile.evaluate(async (data) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const form = new FormData();
      form.append('file', new File([bytes], 'feindselig.pdf', { type: 'application/pdf' }));
      const id = (await (await fetch('/api/checks', { method: 'POST', body: form })).json()).check_id;
      for (let i = 0; i < 600; i += 1) {
        const record = await (await fetch(`/api/checks/${id}/progress`)).json();
        if (record.phase === 'done' || record.phase === 'error') break;
        await new Promise((resolve) => { setTimeout(resolve, 200); });
      }
      return id;
    }, readFileSync(fixture('hostile_texts.pdf')).toString('base64'));
    const payloads = ['</script><img src=x onerror=window.__pwned=1>', '"\'><img src=x onerror=window.__pwned=2>',
                      '</div></template><img src=x onerror=window.__pwned=3>'];
    await hostile.goto(`${service.url}/#/checks/${hostileId}/structure`);
    await hostile.waitForSelector('[role="tree"]');
    const screenText = await text(hostile, '#structure');
    check(screenText.includes(payloads[0]), 'hostile: the structure screen shows the heading text as text');
    const html = await (await fetch(`${service.url}/api/checks/${hostileId}/structure.html`)).text();
    await hostile.setContent(html, { waitUntil: 'load' });
    await hostile.click('#zt-expand');
    await hostile.fill('#zt-search', 'onerror');
    await hostile.click('#zt-standard');
    await hostile.waitForTimeout(300);
    const pageText = await hostile.evaluate(() => document.body.innerText);
    for (const payload of payloads) check(pageText.includes(payload), `hostile: the tag-tree page shows ${payload}`);
    check(await hostile.evaluate(() => window.__pwned === undefined && !document.querySelector('#zt-tree img[src="x"]')),
          'hostile: no document text runs in the tag-tree page');
    await hostile.close();
  }

  // A file that asks for absurd decoding work (forms drawing each other 10^8 times): the
  // analysis ends, the overview names the page and the form, and the cancel button is gone.
  {
    const bombs = path.join(home, 'bombs');
    execFileSync(path.join(build, 'tests', 'make-bomb-pdfs'), [bombs]);
    const bombPage = await browser.newPage();
    bombPage.on('pageerror', (error) => failures.push(`bomb page error: ${error.message}`));
    await bombPage.goto(service.url);
    await bombPage.waitForSelector('#language-select option', { state: 'attached' });
    await dropFile(bombPage, path.join(bombs, 'nested_forms.pdf'));
    await screenShown(bombPage, 'overview');
    const health = await text(bombPage, '#overview');
    check(/Seite 1: die Formulare zeichnen einander so oft/.test(health) && /als beschädigt behandelt/.test(health),
          'bomb: the overview names the page past its decoding budget');
    check(await bombPage.isHidden('#progress-cancel'), 'bomb: the cancel button is gone once the analysis is done');
    await axe(bombPage, 'overview-decode-warnings');
    await bombPage.close();
  }

  // A document that declares PDF/UA-2: the overview has a PDF/UA-2 line, the findings a
  // section of their own naming the forbidden H.
  {
    const ua2Page = await browser.newPage();
    ua2Page.on('pageerror', (error) => failures.push(`PDF/UA-2 page error: ${error.message}`));
    await ua2Page.goto(service.url);
    await ua2Page.waitForSelector('#language-select option', { state: 'attached' });
    await dropFile(ua2Page, fixture('pdfua2_heading.pdf'));
    await screenShown(ua2Page, 'overview');
    check(/PDF\/UA-2: nicht erfüllt/.test(await text(ua2Page, '#overview')), 'PDF/UA-2: the overview has its status line');
    await axe(ua2Page, 'overview-pdfua2');
    await ua2Page.click('#overview a[href$="/findings"]');
    await screenShown(ua2Page, 'findings');
    await ua2Page.waitForSelector('.section-pdfua2 details.card', { timeout: 30000 }).catch(() => {});
    const titles = await ua2Page.locator('#findings h2').allTextContents();
    check(titles.some((title) => title.startsWith('PDF/UA-2')), `PDF/UA-2: the findings have its section (${titles.join(' | ')})`);
    await axe(ua2Page, 'findings-pdfua2');
    await ua2Page.close();
  }

  // Settings: change and save, read back from the service.
  await page.focus('nav a[data-route="settings"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#reviewer-name');
  await page.check('#profile-strict');
  await page.fill('#reviewer-name', 'Erika Mustermann');
  await page.fill('#reviewer-organization', 'Landesamt');
  await page.uncheck('#contrast-check');
  // The extra checks: a group switch sets its members, a single switch itself.
  await page.uncheck('#group-dach_quality_warnings_enabled');
  check(!(await page.isChecked('#flag-extra_toci_link_target_enabled')), 'settings: the group switch sets its members');
  await page.uncheck('#flag-extra_duplicate_mcid_enabled');
  await page.focus('#reviewer-name');
  await spoken(page);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /gespeichert/.test(document.querySelector('.form-status')?.textContent ?? ''));
  await page.waitForTimeout(300);
  const savedSaid = (await spoken(page)).filter((said) => /gespeichert/.test(said));
  check(savedSaid.length === 1, `settings: "saved" is announced once (${JSON.stringify(savedSaid)})`);
  const saved = await page.evaluate(async () => (await fetch('/api/settings')).json());
  check(saved.active_profile === 'strict' && saved.reviewer_name === 'Erika Mustermann' && saved.wcag_check_enabled === false,
        `settings: saved (${saved.active_profile}, ${saved.reviewer_name}, ${saved.wcag_check_enabled})`);
  const flags = ['dach_quality_warnings_enabled', 'extra_intra_doc_destinations_enabled', 'extra_toci_link_target_enabled',
    'extra_duplicate_mcid_enabled', 'dach_pdfua_warnings_enabled', 'extra_content_stream_syntax_enabled'];
  check(JSON.stringify(flags.map((f) => saved[f])) === JSON.stringify([false, false, false, false, true, true]),
        `settings: extra-check switches saved (${flags.map((f) => `${f}=${saved[f]}`).join(', ')})`);
  // The report logo: uploaded, then shown as the current one.
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');
  await page.setInputFiles('#logo-input', { name: 'logo.png', mimeType: 'image/png', buffer: png });
  await page.click('fieldset:has(#logo-input) button');
  await page.waitForSelector('img.logo-preview');
  await page.waitForFunction(() => /Logo gespeichert/.test(document.querySelector('.form-status')?.textContent ?? ''))
    .catch(() => failures.push('settings: the logo is saved'));
  await axe(page, 'settings');
  // The logo removed again: the file is gone and the service serves none.
  await page.focus('#logo-remove');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /Logo entfernt/.test(document.querySelector('.form-status')?.textContent ?? ''))
    .catch(() => failures.push('settings: the removal of the logo is confirmed'));
  const logoDir = path.join(home, '.zelvora-pdf', 'logo');
  const logoFiles = (() => { try { return readdirSync(logoDir); } catch { return []; } })();
  const logoStatus = await page.evaluate(async () => (await fetch('/api/settings/logo')).status);
  const afterRemoval = await page.evaluate(async () => (await fetch('/api/settings')).json());
  check(logoStatus === 404 && afterRemoval.logo_filename === '' && !logoFiles.length && !(await page.locator('img.logo-preview').count()),
        `logo removal: no logo left (${logoStatus}, "${afterRemoval.logo_filename}", ${JSON.stringify(logoFiles)})`);
  check((await focusedId(page)) === 'logo-input', 'logo removal: focus on the file field');

  // Reviewers: the first one added (a too large logo refused first) becomes active and fills the
  // settings' reviewer; a second one is chosen with its radio button; deleting it asks first and
  // passes the mark back. Each outcome is announced once.
  await page.focus('#reviewer-new');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.reviewer-form');
  check(await page.evaluate(() => document.activeElement?.matches('.reviewer-form input[type="text"]')), 'reviewers: focus on the name');
  await axe(page, 'settings-reviewer-form');
  const reviewerText = page.locator('.reviewer-form input[type="text"]');
  await reviewerText.nth(0).fill('Jana Prüfer');
  await page.fill('.reviewer-form input[type="email"]', 'jana@example.org');
  await reviewerText.nth(1).fill('Prüfstelle Nord');
  const bigPng = Buffer.concat([png, Buffer.alloc(200000)]);
  await page.setInputFiles('.reviewer-form input[type="file"]', { name: 'gross.png', mimeType: 'image/png', buffer: bigPng });
  await page.click('.reviewer-form button[type="submit"]');
  await page.waitForFunction(() => /zu groß/.test(document.querySelector('.reviewer-form p.error')?.textContent ?? ''))
    .catch(() => failures.push('reviewers: a too large logo is refused with a message'));
  await page.setInputFiles('.reviewer-form input[type="file"]', { name: 'logo.png', mimeType: 'image/png', buffer: png });
  await spoken(page);
  await page.click('.reviewer-form button[type="submit"]');
  await page.waitForSelector('.reviewer-entry.active img.reviewer-logo')
    .catch(() => failures.push('reviewers: the first reviewer is listed as active, with the logo'));
  await page.waitForTimeout(300);
  const addedSaid = (await spoken(page)).filter((said) => /Prüfperson/.test(said));
  check(addedSaid.length === 1, `reviewers: "saved" announced once (${JSON.stringify(addedSaid)})`);
  let reviewerSettings = await page.evaluate(async () => (await fetch('/api/settings')).json());
  check(reviewerSettings.reviewer_name === 'Jana Prüfer' && reviewerSettings.reviewer_email === 'jana@example.org' &&
        reviewerSettings.reviewer_organization === 'Prüfstelle Nord' && (await page.inputValue('#reviewer-name')) === 'Jana Prüfer',
        `reviewers: the active reviewer is written into the settings (${reviewerSettings.reviewer_name})`);
  await page.focus('#reviewer-new');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.reviewer-form');
  await page.locator('.reviewer-form input[type="text"]').nth(0).fill('Kai Zweit');
  await page.click('.reviewer-form button[type="submit"]');
  await page.waitForSelector('.reviewer-entry:has-text("Kai Zweit")');
  await page.check('.reviewer-entry:has-text("Kai Zweit") input[type="radio"]');
  await page.waitForSelector('.reviewer-entry.active:has-text("Kai Zweit")')
    .catch(() => failures.push('reviewers: the chosen reviewer is marked active'));
  await page.waitForFunction(() => document.querySelector('#reviewer-name')?.value === 'Kai Zweit')
    .catch(() => failures.push('reviewers: choosing the active reviewer fills the settings form'));
  reviewerSettings = await page.evaluate(async () => (await fetch('/api/settings')).json());
  check(reviewerSettings.reviewer_name === 'Kai Zweit' && reviewerSettings.reviewer_organization === '',
        `reviewers: choosing the active reviewer writes the settings (${reviewerSettings.reviewer_name})`);
  await page.locator('.reviewer-entry:has-text("Kai Zweit") .reviewer-delete').focus();
  await page.keyboard.press('Enter');
  check(await page.evaluate(() => document.activeElement?.matches('.reviewers .confirm button.danger')), 'reviewers: deleting asks first');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.reviewer-entry.active:has-text("Jana Prüfer")')
    .catch(() => failures.push('reviewers: deleting the active reviewer passes the mark on'));
  const registry = await page.evaluate(async () => (await fetch('/api/reviewers')).json());
  reviewerSettings = await page.evaluate(async () => (await fetch('/api/settings')).json());
  check(registry.reviewers.length === 1 && registry.active_id === registry.reviewers[0].id &&
        reviewerSettings.reviewer_name === 'Jana Prüfer',
        `reviewers: one left, active, and in the settings (${JSON.stringify(registry).slice(0, 200)})`);
  await axe(page, 'settings-reviewers');

  // A custom manual-check profile: created from the catalogue (mandatory steps locked, one step
  // left out, one made optional), listed and offered, then deleted after confirming.
  await page.focus('#profile-new');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.profile-form');
  check(await page.evaluate(() => document.activeElement?.matches('.profile-form input[type="text"]')), 'profiles: focus on the name');
  check((await page.locator('.profile-form .profile-item input[type="checkbox"]:disabled:checked').count()) >= 1,
        'profiles: mandatory steps are ticked and locked');
  await axe(page, 'settings-profile-form');
  await page.fill('.profile-form input[type="text"]', 'A');
  await page.click('.profile-form button[type="submit"]');
  check(/2 bis 120 Zeichen/.test(await text(page, '.profile-form p.error')), 'profiles: a too short name is refused');
  await page.route('**/api/manual-profiles', (r) => (r.request().method() === 'POST'
    ? r.fulfill({ status: 422, json: { detail: { code: 'unknown_item_ids', message: "Diese Item-IDs sind nicht im Master-Katalog: ['X-1']", unknown_ids: ['X-1'] } } })
    : r.continue()));
  await page.fill('.profile-form input[type="text"]', 'Amt Süd');
  await page.click('.profile-form button[type="submit"]');
  const reasonShown = await page.waitForFunction(() => /nicht im Master-Katalog: \['X-1'\]/.test(
    document.querySelector('.profile-form p.error')?.textContent ?? ''), null, { timeout: 10000 }).then(() => true, () => false);
  check(reasonShown, `profiles: the service's reason is shown (${await text(page, '.profile-form p.error')})`);
  await page.unroute('**/api/manual-profiles');
  const free = page.locator('.profile-form .profile-item:has(input[type="checkbox"]:not(:disabled))');
  const dropped = await free.nth(0).getAttribute('data-item-id');
  const optional = await free.nth(1).getAttribute('data-item-id');
  await free.nth(0).locator('input[type="checkbox"]').uncheck();
  await free.nth(1).locator('select').selectOption('optional');
  await spoken(page);
  await page.click('.profile-form button[type="submit"]');
  await page.waitForSelector('.profile-entry[data-profile-id="amt-sud"]').catch(() => failures.push('profiles: the new profile is listed'));
  await page.waitForTimeout(300);
  const profileSaid = (await spoken(page)).filter((said) => /gespeichert/.test(said));
  check(JSON.stringify(profileSaid) === '["Profil „Amt Süd“ gespeichert."]', `profiles: "saved" announced once (${JSON.stringify(profileSaid)})`);
  const created = await page.evaluate(async () => (await fetch('/api/manual-profiles/amt-sud')).json());
  check(!created.items.some((i) => i.id === dropped) && created.items.some((i) => i.id === optional && i.level === 'optional'),
        `profiles: the choice is saved (${JSON.stringify(created.items.map((i) => [i.id, i.level]))})`);
  check((await page.locator('#manual-profile option[value="amt-sud"]').count()) === 1, 'profiles: the new profile can be chosen');
  check(!(await page.locator('.profile-entry[data-profile-id="bmuv"] button').count()), 'profiles: built-in profiles are read only');
  await page.locator('.profile-entry[data-profile-id="amt-sud"] .profile-delete').focus();
  await page.keyboard.press('Enter');
  check(await page.evaluate(() => document.activeElement?.matches('.confirm button.danger')), 'profiles: deleting asks first');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.profile-entry[data-profile-id="amt-sud"]'))
    .catch(() => failures.push('profiles: the deleted profile leaves the list'));
  const remaining = await page.evaluate(async () => (await fetch('/api/manual-profiles')).json());
  check(!remaining.some((p) => p.id === 'amt-sud') && !(await page.locator('#manual-profile option[value="amt-sud"]').count()),
        'profiles: deleted in the service and in the choice');

  // Language: English through the switch in the header, and back.
  await page.selectOption('#language-select', 'en');
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await page.waitForSelector('#reviewer-name');
  check((await text(page, '#settings-heading')) !== 'Einstellungen', 'language: the settings heading is translated');
  check((await text(page, 'nav a[data-route="start"]')) !== 'Neue Prüfung', 'language: the navigation is translated');
  await axe(page, 'settings-en');
  await page.selectOption('#language-select', 'de');
  await page.waitForFunction(() => document.documentElement.lang === 'de');
  await page.evaluate(() => fetch('/api/settings', { method: 'PUT', headers: { 'Content-Type': 'application/json' },
                                                      body: JSON.stringify({ active_profile: 'basic', wcag_check_enabled: true }) }));

  // Drag and drop, here onto the settings screen: the start screen takes over and analyses it.
  await dropFile(page, fixture('untagged.pdf'));
  await page.waitForFunction(() => !/#\/$|#\/?$/.test(location.hash) && /overview$/.test(location.hash), null, { timeout: 60000 });
  await screenShown(page, 'overview');
  check(await fileShown(page, 'untagged.pdf'), 'drop: the dropped file was analysed');

  // A file given as ?open= is analysed once and the parameter leaves the address.
  await page.goto(`${service.url}/?open=${encodeURIComponent(fixture('conforming_report.pdf'))}`);
  await page.waitForFunction(() => /overview$/.test(location.hash), null, { timeout: 60000 });
  await screenShown(page, 'overview');
  check(await fileShown(page, 'conforming_report.pdf'), '?open=: the file was analysed');
  check(!page.url().includes('open='), '?open=: the parameter is gone');

  // A refused file: a clear German message, focus back on the file field.
  await page.goto(`${service.url}/#/`);
  await page.setInputFiles('#file-input', { name: 'notiz.txt', mimeType: 'text/plain', buffer: Buffer.from('kein PDF') });
  await page.click('#upload-form button[type=submit]');
  await page.waitForSelector('#upload-error:not([hidden])');
  check((await text(page, '#upload-error')) === 'Es werden nur PDF-Dateien angenommen.', `error: the refusal is shown (${await text(page, '#upload-error')})`);
  check((await focusedId(page)) === 'file-input', 'error: focus returns to the file field');
  await axe(page, 'error');
  // The service's refusals in the interface's own words: a path that does not exist (the focus
  // goes to the path field) and a file that is too large.
  const refusal = (expected) => page.waitForFunction((e) => document.getElementById('upload-error').textContent === e, expected, { timeout: 10000 })
    .then(() => true, () => false);
  await page.click('.path-open summary');
  await page.fill('#path-input', '/gibt/es/nicht.pdf');
  await page.press('#path-input', 'Enter');
  check(await refusal('Datei nicht gefunden.'), `path: the refusal in plain words (${await text(page, '#upload-error')})`);
  check((await focusedId(page)) === 'path-input', 'path: focus on the path field');
  await page.route('**/api/checks', (r) => r.fulfill({ status: 413, json: { detail: 'Datei ist größer als 104857600 Bytes' } }));
  await page.setInputFiles('#file-input', fixture('untagged.pdf'));
  await page.click('#upload-form button[type=submit]');
  check(await refusal('Die Datei ist größer als 100 MB.'), `too large: the refusal in plain words (${await text(page, '#upload-error')})`);
  await page.unroute('**/api/checks');

  // Unknown and invalid check ids: a banner, never a blank page. It takes the focus, which reads
  // it, and is no live region as well (that would read it twice).
  await page.goto(`${service.url}/#/settings`);
  await page.waitForSelector('#reviewer-name');
  await spoken(page);
  await page.evaluate(() => { location.hash = '#/checks/0123456789abcdef/overview'; });
  await page.waitForSelector('#banner:not([hidden])');
  check(/Diese Prüfung wurde nicht gefunden/.test(await text(page, '#banner')), 'unknown id: banner');
  check((await focusedId(page)) === 'banner', 'unknown id: focus on the banner');
  await page.waitForTimeout(300);
  const bannerSaid = (await spoken(page)).filter((said) => /nicht gefunden/.test(said));
  check(!bannerSaid.length, `unknown id: the banner is not announced a second time (${JSON.stringify(bannerSaid)})`);
  await axe(page, 'unknown-check');
  await page.goto(`${service.url}/#/checks/${encodeURIComponent('../x')}/findings`);
  await page.waitForSelector('#banner:not([hidden])');
  check(/Ungültige Prüfungs-ID/.test(await text(page, '#banner')), 'invalid id: banner');

  // A report deleted while its findings are open.
  await page.goto(`${service.url}/#/checks/${checkId}/findings`);
  await page.waitForSelector('details.card');
  const uploads = path.join(home, '.zelvora-pdf', 'output', 'uploads');
  for (const name of readdirSync(uploads)) if (name.startsWith(checkId)) rmSync(path.join(uploads, name), { force: true });
  await page.locator('details.card summary').first().click();
  await page.locator('details.card[open] .hide-form input').fill('egal');
  await page.locator('details.card[open] .hide-form input').press('Enter');
  await page.waitForSelector('#banner:not([hidden])');
  check(/nicht gefunden/.test(await text(page, '#banner')), `deleted report: banner (${await text(page, '#banner')})`);
  await axe(page, 'deleted-report');

  // Ten thousand findings: built lazily, the page stays usable.
  await page.route('**/api/checks/feedfeedfeedfeed/findings', (r) => r.fulfill({ json: syntheticFindings(10000, 10000) }));
  const started = Date.now();
  await page.goto(`${service.url}/#/checks/feedfeedfeedfeed/findings`);
  await page.waitForSelector('details.card');
  const shown = await page.locator('details.card').count();
  check(shown === 100, `10 000 findings: the first 100 cards are built (${shown})`);
  await page.locator('details.card summary').first().click();
  await page.waitForSelector('details.card[open] .places li');
  check((await page.locator('details.card[open] .places li').count()) === 50, '10 000 places: the first 50 are built');
  await page.locator('.cards + button').click();
  check((await page.locator('details.card').count()) === 200, '10 000 findings: 100 more on request');
  console.log(`e2e: 10 000 findings shown and a card opened in ${Date.now() - started} ms`);
  // The last "Weitere Fundstellen anzeigen" leaves; the focus goes to the first new place.
  await page.route('**/api/checks/feedfeedfeed0060/findings', (r) => r.fulfill({ json: syntheticFindings(1, 60) }));
  await page.goto(`${service.url}/#/checks/feedfeedfeed0060/findings`);
  await page.locator('details.card summary').first().click();
  await page.getByRole('button', { name: 'Weitere Fundstellen anzeigen' }).focus();
  await page.keyboard.press('Enter');
  const landing = await page.evaluate(() => {
    const item = document.activeElement;
    return { place: item?.matches('.places li') ? [...item.parentElement.children].indexOf(item) + 1 : 0,
             more: document.querySelectorAll('details.card[open] .places + button').length };
  });
  check(landing.place === 51 && landing.more === 0, `more places: focus on place 51, the button gone (${JSON.stringify(landing)})`);

  // A service restarted during an analysis has forgotten it: the progress reads "Status
  // unbekannt", polling goes on, and the check still ends on its overview.
  await page.goto(`${service.url}/#/`);
  await page.waitForSelector('#file-input');
  await spoken(page);
  let uploaded = null;
  await page.route('**/api/checks', async (r) => {
    if (r.request().method() !== 'POST') return r.continue();
    const response = await r.fetch();
    uploaded = await response.json();
    const before = service.url;
    service.child.kill('SIGTERM');
    await new Promise((resolve) => service.child.once('exit', resolve));
    Object.assign(service, await startService(path.join(build, 'zelvora-pdf'), home));
    check(service.url === before, `restart: the service came back at ${service.url}, not ${before}`);
    return r.fulfill({ response });
  });
  await page.setInputFiles('#file-input', fixture('tagged_report.pdf'));
  await page.click('#upload-form button[type=submit]');
  const restarted = await page.waitForFunction(() => /overview$/.test(location.hash), null, { timeout: 120000 }).then(() => true, () => false);
  await page.unroute('**/api/checks');
  const progressSaid = await spoken(page);
  check(restarted && uploaded && page.url().includes(uploaded.check_id),
        `restart: the analysis ends on its overview (${page.url()}, ${await text(page, '#upload-error')})`);
  check(progressSaid.includes('Status unbekannt'), `restart: the progress reads "Status unbekannt" (${JSON.stringify(progressSaid)})`);

  // A restart during the background work: the panel reads "Status unbekannt" while the service
  // is away, and the restarted service starts the work again at the next poll. (The answers are
  // held at "running" until then, so that the work is still going on when the service goes.)
  await page.evaluate(() => fetch('/api/settings', { method: 'PUT', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ dach_quality_warnings_enabled: true, dach_pdfua_warnings_enabled: true }) }));
  let holdRunning = true;
  await page.route('**/extras', async (r) => {
    if (!holdRunning) return r.continue();
    try {
      const response = await r.fetch();
      const json = await response.json();
      return r.fulfill({ response, json: { ...json, complete: false, merged: false, pending: Math.max(1, json.pending ?? 1) } });
    } catch {
      return r.abort();
    }
  });
  // A fresh page: the watcher of the earlier part may have seen the work end already.
  await page.goto('about:blank');
  await page.goto(`${service.url}/#/checks/${uploaded.check_id}/findings`);
  await page.waitForSelector('#extras .extra-checks');
  const sawUnknown = page.waitForFunction(() => /Status unbekannt/.test(document.getElementById('extras').textContent),
                                          null, { timeout: 60000 }).then(() => true, () => false);
  service.child.kill('SIGTERM');
  await new Promise((resolve) => service.child.once('exit', resolve));
  const away = await sawUnknown;
  Object.assign(service, await startService(path.join(build, 'zelvora-pdf'), home));
  holdRunning = false;
  const back = await page.waitForFunction(() => {
    const bar = document.querySelector('#extras progress');
    return !/Status unbekannt/.test(document.getElementById('extras').textContent) && bar && bar.value === bar.max &&
      document.querySelectorAll('#extras .extra-check').length > 10;
  }, null, { timeout: 120000 }).then(() => true, () => false);
  await page.unroute('**/extras');
  check(away && back, `restart: the extras panel reads "Status unbekannt", then the work runs again to its end (${away}, ${back})`);
  if (stepsShown) {
    const kept = await page.evaluate(async (id) => (await import('/static/js/level1.js')).level1Documentation(id), checkId);
    check(kept.manual_checks[0]?.status === 'passed' && kept.audit_notes === 'Geprüft mit NVDA 2025.1',
          'restart: the level-1 documentation outlives the service');
  }

  // The service went away: the next action says so.
  await page.goto(`${service.url}/#/checks/${checkId}/overview`);
  await page.waitForSelector('#banner:not([hidden])');
  service.child.kill('SIGTERM');
  await new Promise((resolve) => service.child.once('exit', resolve));
  await page.evaluate(() => { location.hash = '#/settings'; });
  await page.waitForFunction(() => /antwortet nicht/.test(document.getElementById('banner').textContent));
  await axe(page, 'server-gone');
} catch (error) {
  failures.push(`run: ${error.stack ?? error}`);
  await browser?.contexts()[0]?.pages()[0]?.screenshot({ path: path.join(artifacts, 'failure.png'), fullPage: true }).catch(() => {});
} finally {
  await browser?.close();
  service.child?.kill('SIGTERM');
  rmSync(home, { recursive: true, force: true });
}

if (failures.length) {
  console.error(`e2e: ${failures.length} failure(s)`);
  for (const f of failures) console.error(`  - ${f}`);
  process.exit(1);
}
console.log('e2e: all screens passed (screenshots in ' + artifacts + ')');
