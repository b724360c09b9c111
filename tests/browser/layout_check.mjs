// Opens every page of a report directory in headless Chromium and fails when
// an image did not load or a tree does not line up: in a tree table the
// connector images of one row must touch those of the rows above and below
// (no vertical gap, no overlap), sit side by side without gaps, be drawn at
// their own size, and the k-th connector of a row must be in the same place
// across rows; and the cells of one column must share one left edge.
// Saves a screenshot of every page (its top 4000 px) as SHOTDIR/NAME.png
// ('/' in a page's path as '__').
//
//   node layout_check.mjs REPORT_DIR SHOTDIR
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { args, launch, reportPages, Failures } from './report_pages.mjs';

const TOLERANCE = 0.5;  // px
const SHOT_HEIGHT = 4000;  // px: the top of a longer page is enough to look at

const [dir, shotDir] = args(2, 'node layout_check.mjs REPORT_DIR SHOTDIR');
const pages = reportPages(dir);
mkdirSync(shotDir, { recursive: true });

// Runs inside the page: the geometry of its images and tree tables.
function measure() {
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
  };
  const connector = (img) => /(^|\/)[TLBE]\.gif$/.test(img.getAttribute('src') || '');
  const images = [...document.images].map((img) => ({
    src: img.getAttribute('src'),
    loaded: img.complete && img.naturalWidth > 0,
  }));
  const trees = [];
  for (const table of document.querySelectorAll('table')) {
    if (![...table.querySelectorAll('img')].some(connector)) continue;
    const rows = [...table.rows].map((row) => {
      let column = 0;
      const cells = [...row.cells].map((cell) => {
        const c = { column, left: box(cell).left };
        column += cell.colSpan;
        return c;
      });
      const first = row.cells[0];
      const connectors = first
        ? [...first.querySelectorAll('img')].filter(connector).map((img) => ({
            ...box(img), src: img.getAttribute('src'),
            naturalWidth: img.naturalWidth, naturalHeight: img.naturalHeight,
          }))
        : [];
      return { text: (first ? first.textContent : '').replace(/\s+/g, ' ').trim().slice(0, 60), cells, connectors };
    });
    trees.push(rows);
  }
  return { images, trees };
}

const near = (a, b) => Math.abs(a - b) <= TOLERANCE;
const px = (v) => `${Math.round(v * 100) / 100}px`;

function checkTree(fail, where, rows) {
  const columnLeft = new Map();
  rows.forEach((row, i) => {
    const at = `${where} row ${i} "${row.text}"`;
    for (const cell of row.cells) {
      if (!columnLeft.has(cell.column)) columnLeft.set(cell.column, { left: cell.left, row: i });
      const first = columnLeft.get(cell.column);
      if (!near(first.left, cell.left))
        fail(`${at}: column ${cell.column} starts at x=${px(cell.left)}, in row ${first.row} at x=${px(first.left)}`);
    }
    row.connectors.forEach((c, k) => {
      if (!near(c.width, c.naturalWidth) || !near(c.height, c.naturalHeight))
        fail(`${at}: connector ${k} (${c.src}) drawn ${px(c.width)}x${px(c.height)}, its size is ${c.naturalWidth}x${c.naturalHeight}`);
      if (k === 0) return;
      const prev = row.connectors[k - 1];
      if (!near(prev.top, c.top)) fail(`${at}: connector ${k} top ${px(c.top)}, connector ${k - 1} top ${px(prev.top)}`);
      if (!near(prev.right, c.left)) fail(`${at}: gap of ${px(c.left - prev.right)} between connectors ${k - 1} and ${k}`);
    });
    const next = rows[i + 1];
    if (!next || !row.connectors.length || !next.connectors.length) return;
    const a = row.connectors[0], b = next.connectors[0];
    if (!near(a.bottom, b.top))
      fail(`${at}: connectors end at y=${px(a.bottom)}, the next row's begin at y=${px(b.top)} (${b.top > a.bottom ? 'gap' : 'overlap'} of ${px(Math.abs(b.top - a.bottom))})`);
    const shared = Math.min(row.connectors.length, next.connectors.length);
    for (let k = 0; k < shared; ++k)
      if (!near(row.connectors[k].left, next.connectors[k].left))
        fail(`${at}: connector ${k} at x=${px(row.connectors[k].left)}, in the next row at x=${px(next.connectors[k].left)}`);
  });
}

const failures = new Failures();
const browser = await launch();
let treeTables = 0;
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, deviceScaleFactor: 1 });
  for (const { name, url } of pages) {
    const page = await context.newPage();
    const fail = (what) => failures.add(name, what);
    page.on('pageerror', (e) => fail(`script error: ${e.message}`));
    page.on('requestfailed', (r) => fail(`could not load ${r.url()}: ${r.failure()?.errorText}`));
    const response = await page.goto(url, { waitUntil: 'load' });
    if (!response || !response.ok()) fail(`could not open ${url}`);
    const { images, trees } = await page.evaluate(measure);
    for (const img of images) if (!img.loaded) fail(`image did not load: ${img.src}`);
    trees.forEach((rows, t) => checkTree(fail, `tree table ${t}`, rows));
    treeTables += trees.length;
    const height = await page.evaluate(() => document.documentElement.scrollHeight);
    await page.screenshot({
      path: join(shotDir, name.replace(/\.html$/, '.png').replaceAll('/', '__')), fullPage: true,
      clip: { x: 0, y: 0, width: 1280, height: Math.min(height, SHOT_HEIGHT) },
    });
    await page.close();
  }
} finally {
  await browser.close();
}
if (!treeTables) failures.add(dir, 'no page has a tree table: nothing to check');
console.log(`${treeTables} tree tables; screenshots in ${shotDir}`);
failures.finish(pages.length);
