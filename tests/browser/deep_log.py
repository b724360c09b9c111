#!/usr/bin/env python3
"""Writes the worst access log for the size of the visitor-trails report:
short lines of a few visitors, whose requests alternate between two URLs
of 17 or more directory levels and two of 16, so that every hit climbs back
to the top of its visitor's outline and draws its directories again. The
output is the same on every run.

    python3 deep_log.py OUTPUT.log [LINES]
"""
import sys


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    lines = int(sys.argv[2]) if len(sys.argv) == 3 else 20000
    deep = ["/" + "a/" * 17 + "x", "/" + "b/" * 40 + "y"]
    level16 = ["/" + "c/" * 15 + "z", "/" + "d/" * 15 + "w"]
    cycle = [deep[0], level16[0], deep[1], level16[1]]
    with open(sys.argv[1], "w") as f:
        for i in range(lines):
            second = i % 86400
            f.write('%d - - [01/Mar/2026:%02d:%02d:%02d +0000] "GET %s HTTP/1.0" 200 1 "-" "-"\n'
                    % (i % 3, second // 3600, second // 60 % 60, second % 60, cycle[i // 3 % 4]))


if __name__ == "__main__":
    main()
