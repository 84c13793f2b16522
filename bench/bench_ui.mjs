// Interface responsiveness with many findings: the findings screen of a synthetic check with
// 10 000 cards (the first with 10 000 places) against a baseline of 100 cards, both served
// through the browser's request interception from the real interface. Reports the median time
// to a usable screen and to an opened card, and their ratios to the baseline.
// Run from the repository root after `npm ci` in tests/e2e: node bench/bench_ui.mjs
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startService, launchBrowser, syntheticFindings } from '../tests/e2e/support.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(root, process.env.ZELVORA_BUILD_DIR ?? 'build');
const RUNS = 5;
const RATIO_BUDGET = 25; // 100× the data may cost at most 25× the time

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function measure(page, url, cards) {
  const body = JSON.stringify(syntheticFindings(cards, cards));
  const id = `${cards}`.padStart(16, 'a');
  await page.route(`**/api/checks/${id}/findings`, (r) => r.fulfill({ body, contentType: 'application/json' }));
  const shown = [];
  const opened = [];
  for (let run = 0; run < RUNS; run += 1) {
    await page.goto(`${url}/#/`);
    await page.waitForSelector('#language-select option', { state: 'attached' });
    shown.push(await page.evaluate(async (hash) => {
      const start = performance.now();
      location.hash = hash;
      await new Promise((resolve) => {
        const ready = () => (document.activeElement?.id === 'findings-heading' ? resolve() : requestAnimationFrame(ready));
        ready();
      });
      return performance.now() - start;
    }, `#/checks/${id}/findings`));
    opened.push(await page.evaluate(async () => {
      const card = document.querySelector('details.card');
      const start = performance.now();
      card.open = true;
      await new Promise((resolve) => {
        const ready = () => (card.querySelector('.places li') ? resolve() : requestAnimationFrame(ready));
        ready();
      });
      return performance.now() - start;
    }));
  }
  await page.unroute(`**/api/checks/${id}/findings`);
  return { shown: median(shown), opened: median(opened) };
}

const home = mkdtempSync(path.join(tmpdir(), 'zelvora-bench-ui-'));
const service = await startService(path.join(build, 'zelvora-pdf'), home);
const browser = await launchBrowser();
let status = 0;
try {
  const page = await browser.newPage();
  const base = await measure(page, service.url, 100);
  const big = await measure(page, service.url, 10000);
  const ratio = big.shown / base.shown;
  console.log(`bench_ui: findings screen 100 cards ${base.shown.toFixed(0)} ms, 10 000 cards ${big.shown.toFixed(0)} ms, ratio ${ratio.toFixed(1)}× (budget ${RATIO_BUDGET}×)`);
  console.log(`bench_ui: opening a card of 100 places ${base.opened.toFixed(1)} ms, of 10 000 places ${big.opened.toFixed(1)} ms`);
  if (ratio > RATIO_BUDGET) status = 1;
} finally {
  await browser.close();
  service.child.kill('SIGTERM');
  rmSync(home, { recursive: true, force: true });
}
process.exit(status);
