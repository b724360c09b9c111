#!/usr/bin/env python3
"""Fails when a report directory holds a file larger than --max-file bytes,
or, given --log and --ratio, when the whole report is larger than RATIO
times the log plus --constant bytes.

    python3 report_size.py REPORT_DIR [--max-file N] [--log LOG --ratio R] [--constant C]
"""
import argparse
import os
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("report")
    p.add_argument("--max-file", type=int, default=1 << 20)
    p.add_argument("--log")
    p.add_argument("--ratio", type=float)
    p.add_argument("--constant", type=int, default=1 << 20)
    a = p.parse_args()
    total, files, failures = 0, 0, []
    for root, _, names in os.walk(a.report):
        for name in names:
            path = os.path.join(root, name)
            size = os.path.getsize(path)
            total += size
            files += 1
            if size > a.max_file:
                failures.append("%s: %d bytes, more than %d" % (path, size, a.max_file))
    if not files:
        failures.append("%s: no files" % a.report)
    line = "%d files, %d bytes" % (files, total)
    if a.log:
        log = os.path.getsize(a.log)
        line += ", %.1f times the log's %d bytes" % (total / log, log)
        if a.ratio is not None and total > a.ratio * log + a.constant:
            failures.append("%s: %d bytes, more than %g times the log plus %d"
                            % (a.report, total, a.ratio, a.constant))
    print(line)
    for f in failures:
        print("FAIL " + f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
