// Validates the SARIF logs of `zelvora check --format sarif` against the SARIF 2.1.0 JSON
// schema. Usage: node tests/cli/check_sarif.mjs <zelvora executable>
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const require = createRequire(path.join(root, 'tests', 'e2e', 'package.json'));
const Ajv = require('ajv-draft-04');
const addFormats = require('ajv-formats');

const zelvora = process.argv[2];
// The schema's pattern for language tags is written for regular expressions without the "u" flag.
const ajv = new Ajv({ allErrors: true, strict: false, unicodeRegExp: false });
addFormats(ajv);
const validate = ajv.compile(JSON.parse(readFileSync(path.join(here, 'sarif-schema-2.1.0.json'), 'utf8')));

const home = mkdtempSync(path.join(tmpdir(), 'zelvora-sarif-'));
let failures = 0;
try {
  for (const [name, expectedExit] of [['tagged_report.pdf', 1], ['conforming_report.pdf', 0], ['untagged.pdf', 1]]) {
    const file = path.join(root, 'tests', 'fixtures', name);
    const run = spawnSync(zelvora, ['check', file, '--format', 'sarif'], { env: { ...process.env, HOME: home }, encoding: 'utf8' });
    let log = null;
    try {
      log = JSON.parse(run.stdout);
    } catch (error) {
      console.error(`${name}: not JSON (${error.message}); stderr: ${run.stderr}`);
      failures += 1;
      continue;
    }
    if (run.status !== expectedExit) {
      console.error(`${name}: exit ${run.status}, expected ${expectedExit}`);
      failures += 1;
    }
    if (!validate(log)) {
      console.error(`${name}: ${ajv.errorsText(validate.errors, { separator: '\n  ' })}`);
      failures += 1;
    }
    const results = log.runs?.[0]?.results ?? [];
    console.log(`${name}: ${results.length} results, schema ${validate(log) ? 'valid' : 'INVALID'}`);
  }
} finally {
  rmSync(home, { recursive: true, force: true });
}
process.exit(failures ? 1 : 0);
