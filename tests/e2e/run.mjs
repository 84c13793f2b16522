// End-to-end tests of the web interface: the real service in a temporary HOME, driven in
// Debian's headless Chromium. Every screen is checked with axe-core (no violations allowed)
// and kept as a screenshot in <build>/e2e-artifacts.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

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

function startService(home) {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(build, 'zelvora-pdf'), [], {
      env: { ...process.env, HOME: home },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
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

async function axe(page, screen) {
  await page.addScriptTag({ path: axePath });
  const result = await page.evaluate(async () =>
    window.axe.run(document, { runOnly: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] }));
  for (const v of result.violations) {
    failures.push(`${screen}: axe ${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  }
  await page.screenshot({ path: path.join(artifacts, `${screen}.png`), fullPage: true });
}

const home = mkdtempSync(path.join(tmpdir(), 'zelvora-e2e-'));
let service;
let browser;
try {
  service = await startService(home);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage();
  await page.goto(service.url);
  await axe(page, 'start');

  // Upload with the keyboard only: focus the file field, choose, submit with Enter.
  await page.keyboard.press('Tab');
  check(await page.evaluate(() => document.activeElement?.id === 'file-input'),
        'start: the first Tab stop is the file field');
  await page.setInputFiles('#file-input', path.join(root, 'tests', 'fixtures', 'tagged_report.pdf'));
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#result-panel:not([hidden])', { timeout: 60000 });
  const announced = await page.textContent('#progress-text');
  check(/Fertig|fertig/.test(announced ?? ''), `progress: live region announces the end, got "${announced}"`);
  await page.waitForSelector('#findings-panel:not([hidden])', { timeout: 30000 });
  const summary = await page.textContent('#announcer');
  check(/Prüfung abgeschlossen/.test(summary ?? ''), `result: the outcome is announced, got "${summary}"`);
  check(await page.evaluate(() => document.activeElement?.id === 'result-heading'),
        'result: focus moves to the result heading');
  check((await page.locator('.levels li').count()) === 3, 'overview: three level rows');
  check(/eingebaute Prüf-Engine/.test(await page.textContent('#overview') ?? ''),
        'overview: names the validator engine');
  const cards = page.locator('details.card');
  check((await cards.count()) >= 1, 'findings: at least one card');
  await axe(page, 'result');
  // Open the first card with the keyboard and read its places.
  await cards.first().locator('summary').focus();
  await page.keyboard.press('Enter');
  await page.waitForSelector('details.card[open] .places li');
  check(/Seite 1/.test(await cards.first().textContent() ?? ''), 'findings: the card lists its page');
  await axe(page, 'finding-open');

  // Hide the card with a reason, then show it again, with the keyboard.
  const title = await cards.first().locator('summary').textContent();
  const before = await cards.count();
  await cards.first().locator('.hide-form input').fill('Bewusst so gestaltet');
  await cards.first().locator('.hide-form input').press('Enter');
  await page.waitForSelector('.hidden-list li');
  check((await page.locator('details.card').count()) === before - 1, 'hide: the card leaves its section');
  check(Number(await page.locator('.tiles li strong').first().textContent()) === before - 1,
        'hide: the overview counts one error less');
  check(/ausgeblendet/.test(await page.textContent('#announcer') ?? ''), 'hide: announced');
  check(await page.evaluate(() => document.activeElement?.id === 'findings-heading'),
        'hide: focus on the findings heading');
  await axe(page, 'finding-hidden');
  await page.locator('.hidden-list button').first().focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction((n) => document.querySelectorAll('details.card').length === n, before);
  check(!(await page.locator('.hidden-list').count()), `unhide: the hidden list is gone (${title})`);

  // An upload the service refuses: a clear German message in the alert region.
  await page.setInputFiles('#file-input', { name: 'notiz.txt', mimeType: 'text/plain', buffer: Buffer.from('kein PDF') });
  await page.click('button[type=submit]');
  await page.waitForSelector('#upload-error:not([hidden])');
  check((await page.textContent('#upload-error')) === 'nur PDF-Dateien', 'error: the refusal is shown');
  check(await page.evaluate(() => document.activeElement?.id === 'file-input'),
        'error: focus returns to the file field');
  await axe(page, 'error');
} catch (error) {
  failures.push(`run: ${error.stack ?? error}`);
} finally {
  await browser?.close();
  service?.child.kill('SIGTERM');
  rmSync(home, { recursive: true, force: true });
}

if (failures.length) {
  console.error(`e2e: ${failures.length} failure(s)`);
  for (const f of failures) console.error(`  - ${f}`);
  process.exit(1);
}
console.log('e2e: all screens passed (screenshots in ' + artifacts + ')');
