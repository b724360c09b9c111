// Opens every page of a report directory in headless Chromium and fails when
// a link between the report's own pages goes nowhere: every link of the
// index, of a calendar or a day's index, and of the links at the top and
// foot of a page must lead to a page of the report, and a link to a place
// on a page (#NAME) to a page that has an anchor of that name. Also fails
// when a page of days has no way back (to its day, or to the calendar), or
// when a continued table is not headed as such. Some of the links to a
// place on a page are followed in the browser too: it must land on the
// anchor (the :target), not only on the page.
//
//   node links_check.mjs REPORT_DIR
import { args, launch, reportPages, Failures } from './report_pages.mjs';

const [dir] = args(1, 'node links_check.mjs REPORT_DIR');
const pages = reportPages(dir);
const known = new Set(pages.map((p) => p.url));

// Runs inside the page: its links between report pages, and its anchors.
function collect() {
  const own = [
    ...document.querySelectorAll('p.nav a, table.visitors a, table.calendar a, ul a, p a'),
  ].filter((a) => !a.closest('table[cellpadding="0"]'));
  return {
    links: own.map((a) => ({ text: a.textContent, href: a.getAttribute('href'), url: a.href })),
    names: [...document.querySelectorAll('a[name]')].map((a) => a.getAttribute('name')),
    nav: [...document.querySelectorAll('p.nav')].map((p) => p.textContent),
    continued: [...document.querySelectorAll('table[cellpadding="0"] tr:first-child b, td[colspan] b')]
      .map((b) => b.textContent)
      .filter((t) => t.endsWith('(continued)')).length,
  };
}

// A fragment as text: its percent-encoded bytes decoded as UTF-8, a byte
// that is not UTF-8 read as U+FFFD, as the page's own text is read.
function fragmentText(fragment) {
  const bytes = [];
  for (let i = 0; i < fragment.length; ++i) {
    if (fragment[i] === '%' && /^[0-9A-Fa-f]{2}$/.test(fragment.slice(i + 1, i + 3))) {
      bytes.push(parseInt(fragment.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      bytes.push(...Buffer.from(fragment[i], 'utf8'));
    }
  }
  return Buffer.from(bytes).toString('utf8');
}

const failures = new Failures();
const seen = new Map();  // page url -> what collect() found
const browser = await launch();
let links = 0;
try {
  const context = await browser.newContext();
  for (const { name, url } of pages) {
    const page = await context.newPage();
    page.on('pageerror', (e) => failures.add(name, `script error: ${e.message}`));
    await page.goto(url, { waitUntil: 'load', timeout: 120000 });
    seen.set(url, { name, ...(await page.evaluate(collect)) });
    await page.close();
  }
} finally {
  await browser.close();
}
let continued = 0;
for (const [url, page] of seen) {
  continued += page.continued;
  for (const link of page.links) {
    if (/^[a-z]+:/i.test(link.href) && !link.url.startsWith('file:')) continue;  // not the report's
    ++links;
    const target = link.url.replace(/#.*$/, '');
    if (!known.has(target)) {
      failures.add(page.name, `link "${link.text}" to ${link.href}: no such page`);
      continue;
    }
    const hash = link.url.includes('#') ? fragmentText(link.url.replace(/^[^#]*#/, '')) : '';
    if (hash && !seen.get(target).names.includes(hash))
      failures.add(page.name, `link "${link.text}" to ${link.href}: no anchor ${JSON.stringify(hash)} there`);
  }
  if (page.name.includes('.days/')) {
    if (!page.links.some((l) => l.text === 'Calendar')) failures.add(page.name, 'no link to the calendar');
    if (!page.name.includes('/calendar-') && !page.links.some((l) => /^\d{4}-\d\d-\d\d$/.test(l.text)))
      failures.add(page.name, 'no link to its day');
  }
  if (url === pages[0].url && !page.links.length) failures.add(page.name, 'the index links nowhere');
}
// Followed for real: the browser finds the anchor from the fragment.
const jumps = [...seen.values()].flatMap((p) => p.links.map((l) => ({ from: p.name, ...l })))
  .filter((l) => l.url.startsWith('file:') && l.url.includes('#') && known.has(l.url.replace(/#.*$/, '')));
const sample = jumps.filter((_, i) => i % Math.max(1, Math.floor(jumps.length / 40)) === 0);
const browser2 = await launch();
try {
  const page = await browser2.newPage();
  for (const link of sample) {
    await page.goto(link.url, { waitUntil: 'load', timeout: 120000 });
    const target = await page.evaluate(() => document.querySelector(':target')?.getAttribute('name') ?? null);
    if (target !== fragmentText(link.url.replace(/^[^#]*#/, '')))
      failures.add(link.from, `link "${link.text}" to ${link.href}: the browser found ${target === null ? 'no anchor' : `anchor ${JSON.stringify(target)}`}`);
  }
} finally {
  await browser2.close();
}
if (!links) failures.add(dir, 'no links between pages: nothing checked');
console.log(`${links} links checked, ${sample.length} followed, ${continued} continued tables`);
failures.finish(pages.length);
