// Opens report pages in headless Chromium and prints how long each takes
// to be drawn: from the start of the navigation until the load event has
// fired and a frame has been painted after it (the median of RUNS fresh
// tabs, page cache warm). The playwright-core of tests/browser is used.
//
//   node bench/browser_open.mjs [--runs R] [--timeout SECONDS] PAGE.html...
import { statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const CHROMIUM = '/usr/bin/chromium';
let runs = 3;
let timeout = 300;
const files = [];
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; ++i) {
  if (argv[i] === '--runs') runs = Number(argv[++i]);
  else if (argv[i] === '--timeout') timeout = Number(argv[++i]);
  else files.push(resolve(argv[i]));
}
if (!files.length || !(runs >= 1) || !(timeout > 0)) {
  console.error('usage: node bench/browser_open.mjs [--runs R] [--timeout SECONDS] PAGE.html...');
  process.exit(2);
}
const require = createRequire(new URL('../tests/browser/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
try {
  for (const file of files) {
    const mib = statSync(file).size / 1048576;
    const times = [];
    let note = '';
    for (let r = 0; r < runs; ++r) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
      const page = await context.newPage();
      const start = performance.now();
      try {
        await page.goto(pathToFileURL(file).href, { waitUntil: 'load', timeout: timeout * 1000 });
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
        times.push((performance.now() - start) / 1000);
      } catch (e) {
        note = ` (did not finish within ${timeout} s)`;
        times.push(Infinity);
      }
      await context.close();
      if (note) break;
    }
    times.sort((a, b) => a - b);
    const median = times[Math.floor((times.length - 1) / 2)];
    console.log(`${file}: ${mib.toFixed(2)} MiB, drawn in ${median.toFixed(3)} s` +
                ` (median of ${times.length}, range ${times[0].toFixed(3)}-${times[times.length - 1].toFixed(3)} s)${note}`);
  }
} finally {
  await browser.close();
}
