// Opens every page of a report made from hostile_log.py's log in headless
// Chromium, scripts enabled, and fails when anything from the log became
// markup instead of text:
//   - a script ran: window.__pwned was set, a dialog opened, something was
//     written to the console, or a page error was raised;
//   - the page loaded anything but its own connector images;
//   - the DOM holds an element or attribute the report writer never writes
//     (any <script>, any on* attribute, ...), an <img> whose src is not
//     under images/, or an <a href> whose scheme, as the browser reads it,
//     is not http or https ('#' and relative links are fine).
// It also fails when the log's payloads do not show up as text anywhere,
// since then nothing was tested.
//
//   node hostile_check.mjs REPORT_DIR
import { dirname } from 'node:path';
import { pathToFileURL } from 'node:url';
import { args, launch, reportPages, Failures } from './report_pages.mjs';

const [dir] = args(1, 'node hostile_check.mjs REPORT_DIR');
const pages = reportPages(dir);
const imagesUrl = pathToFileURL(`${dir}/images/`).href;

// The texts hostile_log.py plants; each must be seen as text on some page.
const WITNESSES = ['<script>', 'onerror=', 'onmouseover=', 'javascript:', 'data:text/html', '__pwned'];

// Runs inside the page: what in its DOM the report writer would never write.
function inspect() {
  // Per element, the attributes the report's markup uses.
  const allowed = {
    html: ['lang'], head: [], meta: ['charset', 'name', 'content'], title: [], style: [],
    body: [], p: ['class'], h1: [], h2: [], ul: ['class'], li: [], b: [], br: [], font: ['size'],
    span: ['class'],
    table: ['cellspacing', 'cellpadding', 'border', 'class'], tbody: [], tr: [],
    td: ['valign', 'colspan', 'bgcolor', 'width', 'widht', 'align'], th: ['align'],
    a: ['href', 'name'], img: ['src', 'align', 'alt', 'width', 'height'],
  };
  const show = (s) => JSON.stringify(s.length > 80 ? `${s.slice(0, 80)}...` : s);
  const problems = [];
  const elements = document.getElementsByTagName('*');
  for (const el of elements) {
    if (problems.length > 50) break;
    const tag = el.localName;
    if (!(tag in allowed) || el.namespaceURI !== 'http://www.w3.org/1999/xhtml') {
      const ns = el.namespaceURI.replace(/^.*\//, '');
      problems.push(`element <${tag}>${ns === 'xhtml' ? '' : ` (${ns})`} that the report never writes`);
      continue;
    }
    if (tag === 'style' && el.parentElement !== document.head) problems.push('a <style> outside the head');
    for (const { name, value } of el.attributes) {
      if (/^on/i.test(name)) problems.push(`event-handler attribute ${name}=${show(value)} on <${tag}>`);
      else if (!allowed[tag].includes(name)) problems.push(`attribute ${name}=${show(value)} on <${tag}>`);
    }
    if (tag === 'img') {
      const src = el.getAttribute('src') || '';
      if (!/^(\.\.\/)?images\/[A-Za-z0-9_-]+\.gif$/.test(src)) problems.push(`<img> with src ${show(src)}`);
    }
    if (tag === 'a' && el.hasAttribute('href')) {
      const href = el.getAttribute('href');
      let scheme;
      try {
        // Resolved against an http base, as a click would resolve it: what
        // is left of another scheme after the browser's own clean-up.
        scheme = new URL(href, 'http://report.invalid/dir/').protocol;
      } catch (e) {
        // A link the browser cannot parse goes nowhere; still, it must not
        // name another scheme.
        const m = /^([a-z][a-z0-9+.-]*):/i.exec(href.replace(/[\t\n\r]/g, '').replace(/^[\x00-\x20]+/, ''));
        scheme = m ? `${m[1].toLowerCase()}:` : 'http:';
      }
      if (scheme !== 'http:' && scheme !== 'https:') problems.push(`<a href=${show(href)}> (scheme ${scheme})`);
    }
  }
  if (document.querySelectorAll('style').length > 1) problems.push('more than one <style>');
  return {
    problems,
    pwned: window.__pwned !== undefined,
    text: document.documentElement.textContent || '',
    elements: elements.length,
  };
}

const failures = new Failures();
const seen = new Set();
const browser = await launch();
try {
  const context = await browser.newContext({ javaScriptEnabled: true });
  for (const { name, url } of pages) {
    const fail = (what) => failures.add(name, what);
    const page = await context.newPage();
    page.on('dialog', (d) => { fail(`a ${d.type()} dialog opened: ${JSON.stringify(d.message())}`); d.dismiss().catch(() => {}); });
    page.on('console', (m) => fail(`console ${m.type()}: ${m.text().slice(0, 200)}`));
    page.on('pageerror', (e) => fail(`script error: ${e.message.slice(0, 200)}`));
    page.on('popup', () => fail('a popup opened'));
    page.on('request', (r) => {
      const u = r.url();
      if (u !== url && !(u.startsWith(imagesUrl) && !u.slice(imagesUrl.length).includes('/')))
        fail(`loaded ${u.slice(0, 200)}`);
    });
    // Nothing leaves the machine: whatever is not a file is refused.
    await page.route((u) => u.protocol !== 'file:', (route) => route.abort());
    page.on('framenavigated', (f) => {
      if (f.url() !== url && f.url() !== 'about:blank') fail(`a frame went to ${f.url().slice(0, 200)}`);
    });
    await page.goto(url, { waitUntil: 'load', timeout: 120000 });
    await page.waitForTimeout(300);  // for handlers that fire after load (focus, timers)
    const result = await page.evaluate(inspect);
    if (result.pwned) fail('a script from the log ran: window.__pwned is set');
    for (const p of result.problems) fail(p);
    for (const w of WITNESSES) if (result.text.includes(w)) seen.add(w);
    console.log(`${name}: ${result.elements} elements`);
    await page.close();
  }
} finally {
  await browser.close();
}
for (const w of WITNESSES)
  if (!seen.has(w)) failures.add(dirname(`${dir}/x`), `no page shows ${JSON.stringify(w)} as text: the log's payloads never reached the report`);
failures.finish(pages.length);
