// What both browser checks share: the browser, the pages of a report
// directory, and the exit codes CTest reads (0 passed, 1 failed, 77 skipped
// because the machine has no Chromium).
import { existsSync, readdirSync, statSync } from 'node:fs';
import { resolve, join } from 'node:path';
import { pathToFileURL } from 'node:url';

export const CHROMIUM = '/usr/bin/chromium';
export const SKIP = 77;

// Ends the process with a usage message unless argv holds `count` paths.
export function args(count, usage) {
  const list = process.argv.slice(2);
  if (list.length !== count) {
    console.error(`usage: ${usage}`);
    process.exit(2);
  }
  return list.map((p) => resolve(p));
}

// Starts headless Chromium, or ends the process with SKIP when it is not
// installed. A missing playwright-core is a failure, not a skip: the
// project's setup installs it wherever node runs these checks.
export async function launch() {
  if (!existsSync(CHROMIUM)) {
    console.log(`skipped: ${CHROMIUM} is not installed (scripts/setup.sh installs it)`);
    process.exit(SKIP);
  }
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch (e) {
    console.error(`playwright-core is not installed: run scripts/setup.sh (${e.message})`);
    process.exit(1);
  }
  return chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
}

// Every HTML page of a report directory, index.html first, then the other
// pages in it, then those of its directories of pages (NAME.days/), each
// named by its path in the report. Fails when the directory has no
// index.html: that is no report.
export function reportPages(dir) {
  if (!existsSync(dir) || !statSync(dir).isDirectory()) throw new Error(`${dir}: not a directory`);
  const entries = readdirSync(dir).sort();
  const names = entries.filter((n) => n.endsWith('.html'));
  if (!names.includes('index.html')) throw new Error(`${dir}: no index.html`);
  const inDays = entries
    .filter((n) => n.endsWith('.days') && statSync(join(dir, n)).isDirectory())
    .flatMap((d) => readdirSync(join(dir, d)).filter((n) => n.endsWith('.html')).sort().map((n) => `${d}/${n}`));
  return ['index.html', ...names.filter((n) => n !== 'index.html'), ...inDays].map((name) => ({
    name,
    url: pathToFileURL(join(dir, name)).href,
  }));
}

// Collects failures as one line each and prints them at the end.
export class Failures {
  constructor() { this.lines = []; }
  add(page, what) { this.lines.push(`${page}: ${what}`); }
  finish(checked) {
    for (const line of this.lines.slice(0, 200)) console.error(`FAIL ${line}`);
    if (this.lines.length > 200) console.error(`... and ${this.lines.length - 200} more`);
    console.log(`${checked} pages checked, ${this.lines.length} failures`);
    process.exit(this.lines.length ? 1 : 0);
  }
}
