#!/usr/bin/env python3
"""Counting check: breakout's reports on a generated log against count.awk.

Generates a log, has count.awk count it, runs `breakout --print` for the
path report (every path, then the default cut-off) and for the visitor
report as a listing, reads the numbers back out of the HTML and compares:
hits, bytes and share per path, which paths the default cut-off shows,
hits and the URLs in order per visitor, and the summary's lines, records,
skipped lines and first skipped line. Exits 1 on any difference.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

MAX_SHOWN = 20  # differences printed per kind


def unescape(b):
    names = {b"amp": b"&", b"lt": b"<", b"gt": b">", b"quot": b'"', b"#39": b"'"}
    return re.sub(rb"&(amp|lt|gt|quot|#39);", lambda m: names[m.group(1)], b)


def enc(b):
    """The awk script's form of a text: bytes below 32, 127 and '\\' as \\ooo."""
    out = bytearray()
    for c in b:
        if c < 32 or c == 127 or c == 0x5C:
            out += b"\\%03o" % c
        else:
            out.append(c)
    return bytes(out)


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, **kw)


class Diff:
    def __init__(self):
        self.count = 0

    def __call__(self, kind, what, got, want):
        self.count += 1
        if self.count <= MAX_SHOWN * 4:
            print("%s %r: breakout %r, awk %r" % (kind, what, got, want))


def read_awk(out):
    paths, visitors, trails, totals = {}, {}, {}, None
    for line in out.split(b"\n"):
        if not line:
            continue
        f = line.split(b"\t")
        if f[0] == b"T":
            totals = tuple(int(x) for x in f[1:5])
        elif f[0] == b"P":
            paths[f[1]] = (int(f[2]), int(f[3]))
        elif f[0] == b"V":
            visitors[f[1]] = int(f[2])
        elif f[0] == b"H":
            trails.setdefault(f[1], []).append(f[2])
    return totals, paths, visitors, trails


PATH_ROW = re.compile(
    rb"<tr>\n  <td valign=center >(?:<img [^>]*> ?)*<a href='([^']*)'>([^<]*)</a></TD>\n"
    rb"  <TD WIDTH=5></TD>\n  <TD align=right>([^<]*)</td>\n"
    rb"  <TD WIDTH=5></TD>\n  <TD align=right>([^<]*)</td>\n"
    rb"  <TD WIDTH=5></TD>\n  <TD align=right>([^<]*)</td>\n</tr>\n")


def linkable(target):
    """Whether a text from the log may stand in an href: it starts with '/',
    http:// or https://, or has no ':' before its first '/', '?' or '#'."""
    low = target.lower()
    if target.startswith(b"/") or low.startswith(b"http://") or low.startswith(b"https://"):
        return True
    cut = min([i for i in (target.find(b"/"), target.find(b"?"), target.find(b"#")) if i >= 0],
              default=len(target))
    return b":" not in target[:cut]


def last_segment(path):
    """The text after the last '/' before the query, query and all."""
    if len(path) == 1:
        return path
    query = path.find(b"?")
    return path[(path if query < 0 else path[:query]).rfind(b"/") + 1:]


def read_paths(html, diff):
    """(path, name, hits, bytes, share text) per row, in page order; the path
    is None where the link was made harmless (href '#')."""
    rows = []
    for m in PATH_ROW.finditer(html):
        href, name = unescape(m.group(1)), unescape(m.group(2))
        path = None if href == b"#" else href
        if path is not None and name != last_segment(path):
            diff("link text", path, name, last_segment(path))
        rows.append((path, name, int(m.group(4)), int(m.group(5)), m.group(3).decode()))
    bodies = html.count(b"<tr>\n  <td valign=center >")
    if bodies != len(rows):
        diff("path rows", "unread", bodies - len(rows), 0)
    return rows


LISTING = re.compile(
    rb"<TR><TD colspan=3><br><a name='([^']*)'><font size=\+1><b>([^<]*)</b></font></td></tr>"
    rb"|<tr><td width=30> </td><td><a href='([^']*)'>([^<]*)</a></td>"
    rb"<td align=right>[^<]*</td><td align=left>[^<]*</td></tr>\n")


def read_listing(html, diff):
    """Visitor -> URLs of the visitor's hits, and the visitors in page order."""
    trails, order, current = {}, [], None
    for m in LISTING.finditer(html):
        if m.group(1) is not None:
            current = unescape(m.group(1))
            if unescape(m.group(2)) != current:
                diff("visitor heading", current, unescape(m.group(2)), current)
            order.append(current)
            trails[current] = []
        else:
            href, url = unescape(m.group(3)), unescape(m.group(4))
            if href != (url if linkable(url) else b"#"):
                diff("hit link", url, href, url if linkable(url) else b"#")
            trails[current].append(url)
    hits = html.count(b"<tr><td width=30>")
    if hits != sum(len(t) for t in trails.values()):
        diff("hit rows", "unread", hits - sum(len(t) for t in trails.values()), 0)
    return trails, order


def summary(err, log_name):
    m = re.search(rb"^breakout: (\d+) lines, (\d+) records, (\d+) skipped in [0-9.]+ s$", err, re.M)
    if not m:
        return None
    first = 0
    s = re.search(rb"^breakout: skipped (\d+) malformed lines \(first: (.*):(\d+)\)$", err, re.M)
    if s:
        if s.group(2).decode() != log_name or int(s.group(1)) != int(m.group(3)):
            return ("bad skipped line", s.group(0))
        first = int(s.group(3))
    return (int(m.group(1)), int(m.group(2)), int(m.group(3)), first)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--breakout", required=True)
    ap.add_argument("--awk", required=True)
    ap.add_argument("--script", required=True, help="count.awk")
    ap.add_argument("--genlog", required=True)
    ap.add_argument("--lines", default="20000")
    ap.add_argument("--seed", default="3")
    ap.add_argument("--quirks", default="0.002")
    ap.add_argument("--format", default="combined", choices=("combined", "common"))
    ap.add_argument("--keep-query", action="store_true")
    opt = ap.parse_args()
    diff = Diff()

    with tempfile.TemporaryDirectory(prefix="count_check.") as tmp:
        log = os.path.join(tmp, "access.log")
        g = run([sys.executable, opt.genlog, "--lines", opt.lines, "--seed", opt.seed,
                 "--quirks", opt.quirks, "--format", opt.format, "-o", log])
        if g.returncode != 0:
            sys.exit("genlog failed: " + g.stderr.decode(errors="replace"))
        a = run([opt.awk, "-v", "format=" + opt.format, "-v",
                 "keep_query=%d" % opt.keep_query, "-f", opt.script, log],
                env=dict(os.environ, LC_ALL="C"))
        if a.returncode != 0:
            sys.exit("awk failed: " + a.stderr.decode(errors="replace"))
        totals, want_paths, want_visitors, want_trails = read_awk(a.stdout)

        def breakout(*args):
            keep = ["--keep-query"] if opt.keep_query else []
            r = run([opt.breakout, "--log-format", opt.format] + keep + list(args) + [log])
            if r.returncode != 0:
                sys.exit("breakout %s failed (%d): %s" % (" ".join(args), r.returncode,
                                                          r.stderr.decode(errors="replace")))
            return r

        every = breakout("--print", "PathBreakout", "--set", "CutoffValue=0")
        cut = breakout("--print", "PathBreakout")
        listing = breakout("--print", "DetailedBreakout", "--set", "Mode=list")

    got_totals = summary(every.stderr, log)
    if got_totals != totals:
        diff("summary", "lines, records, skipped, first skipped", got_totals, totals)
    records = totals[1]

    # Every path: hits, bytes, share; in byte order. A path that may not be
    # a link is known by its name, hits and bytes.
    rows = read_paths(every.stdout, diff)
    got_paths, got_harmless = {}, []
    for path, name, hits, nbytes, share in rows:
        if path is None:
            got_harmless.append((enc(name), hits, nbytes))
        else:
            got_paths[enc(path)] = (hits, nbytes)
        tenths = hits * 1000 // records if records else 0
        if share != "%d.%d%%" % (tenths // 10, tenths % 10):
            diff("share", path or name, share, "%d.%d%%" % (tenths // 10, tenths % 10))
    order = [r[0] for r in rows if r[0] is not None]
    if order != sorted(order):
        diff("path order", "rows", "not in byte order", "byte order")
    want_linked = {p: v for p, v in want_paths.items() if linkable(p)}
    want_harmless = sorted((last_segment(p), h, b) for p, (h, b) in want_paths.items()
                           if not linkable(p))
    for p in sorted(set(got_paths) | set(want_linked)):
        if got_paths.get(p) != want_linked.get(p):
            diff("path (hits, bytes)", p, got_paths.get(p), want_linked.get(p))
    if sorted(got_harmless) != want_harmless:
        diff("paths written with href '#' (name, hits, bytes)", "", sorted(got_harmless),
             want_harmless)

    # The default cut-off: 3% of the hits, each percent rounded up to a hit.
    threshold = (records + 99) // 100 * 3
    shown = sorted((enc(r[0]) if r[0] is not None else b"#", enc(r[1]), r[2])
                   for r in read_paths(cut.stdout, diff))
    want_shown = sorted((p if linkable(p) else b"#", last_segment(p), h)
                        for p, (h, _) in want_paths.items() if h >= threshold)
    if shown != want_shown:
        for row in sorted(set(shown) ^ set(want_shown)):
            diff("shown at the default cut-off", row, row in shown, row in want_shown)

    # Visitors: hits and the trail of URLs in log order; visitors in byte order.
    trails, visitor_order = read_listing(listing.stdout, diff)
    if visitor_order != sorted(visitor_order):
        diff("visitor order", "headings", "not in byte order", "byte order")
    got_trails = {enc(v): [enc(u) for u in t] for v, t in trails.items()}
    for v in sorted(set(got_trails) | set(want_visitors)):
        got = len(got_trails.get(v, []))
        if got != want_visitors.get(v, 0):
            diff("visitor hits", v, got, want_visitors.get(v, 0))
        elif got_trails.get(v, []) != want_trails.get(v, []):
            diff("visitor trail", v, "differs", "")

    print("%d lines, %d records, %d skipped; %d paths, %d shown at the default cut-off; "
          "%d visitors" % (totals[0], records, totals[2], len(want_paths), len(want_shown),
                           len(want_visitors)))
    if diff.count:
        print("FAILED: %d differences" % diff.count)
        return 1
    print("all counts agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
