"""How far a saved state has read each log, and where to cut a log into pieces.

breakout-dask plans its shards with these: a log that a state has already
read up to byte X is cut into pieces of [X, end) only, as a rerun of
`breakout -s STATE` would read only what is new. The layout read here is
doc/state-file.md's; anything this reader does not know (another format
version, a mark that does not start at byte 0) is not guessed at: the caller
leaves such a log to a plain `breakout -s` run, which knows.
"""

import struct
import zlib

MAGIC = b"\x89BRKST\r\n"
HEAD_BYTES = 4096
_M64 = (1 << 64) - 1
_MUL = 0x9E3779B97F4A7C15


def hash_bytes(data):
    """The head hash of the state file's log marks (String::HashBytes)."""
    n = len(data)
    h = 0x243F6A8885A308D3 ^ ((n * _MUL) & _M64)
    whole = n - n % 8
    for i in range(0, whole, 8):
        h = ((h ^ int.from_bytes(data[i:i + 8], "little")) * _MUL) & _M64
        h ^= h >> 29
    h = ((h ^ int.from_bytes(data[whole:], "little")) * _MUL) & _M64
    h ^= h >> 33
    h = (h * 0xFF51AFD7ED558CCD) & _M64
    h ^= h >> 33
    h = (h * 0xC4CEB9FE1A85EC53) & _M64
    h ^= h >> 33
    return h


class StateError(Exception):
    """A state file this reader cannot use; the text says why. unknown: a
    format this reader does not know (breakout may), not a damaged file."""

    def __init__(self, message, unknown=False):
        super().__init__(message)
        self.unknown = unknown


class Mark:
    """How far one instance read one log: bytes [start, offset)."""

    def __init__(self, head_length, head_hash, start, offset):
        self.head_length = head_length
        self.head_hash = head_hash
        self.start = start
        self.offset = offset


def read_sections(path):
    """[(instance name, plug-in name, [Mark, ...]), ...] of the state file at path.

    Raises StateError for a file that is not a state, is damaged, or is of
    a format version other than 1, 2 and 3.
    """
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != MAGIC[:len(data)] or len(data) < 12:
        raise StateError("corrupt (truncated)" if data[:8] == MAGIC[:len(data)] else "not a breakout state file")
    (version,) = struct.unpack_from("<I", data, 8)
    if version not in (1, 2, 3):
        raise StateError("state file version %d" % version, unknown=True)
    if len(data) < 76:
        raise StateError("corrupt (truncated)")
    (length,) = struct.unpack_from("<Q", data, 12)
    if length != len(data):
        raise StateError("corrupt (length mismatch)")
    if zlib.crc32(data[:-4]) != struct.unpack_from("<I", data, len(data) - 4)[0]:
        raise StateError("corrupt (checksum mismatch)")
    (count,) = struct.unpack_from("<I", data, 68)
    at = 72
    sections = []
    try:
        for _ in range(count):
            (section_length,) = struct.unpack_from("<Q", data, at)
            end = at + 8 + section_length
            at += 8
            name, at = _text(data, at)
            plugin, at = _text(data, at)
            at += 4  # plug-in state version
            (data_length,) = struct.unpack_from("<Q", data, at)
            at += 8 + data_length
            (mark_count,) = struct.unpack_from("<I", data, at)
            at += 4
            found = []
            for _ in range(mark_count):
                if version == 1:
                    head_length, head_hash, offset, _lines = struct.unpack_from("<IQQQ", data, at)
                    begin = 0
                else:  # a mark may be a piece of its log, from byte begin
                    head_length, head_hash, begin, offset, _lines = struct.unpack_from("<IQQQQ", data, at)
                found.append(Mark(head_length, head_hash, begin, offset))
                at += 28 if version == 1 else 36
            if version == 3:  # then how the instance is kept by day: flags, pages key, days
                (_flags, _pages_key, day_count) = struct.unpack_from("<IQI", data, at)
                at += 16
                for _ in range(day_count):
                    at += 8 + 8 + 4 + 8  # day, segment length, CRC-32, page stamp
                    _file, at = _text(data, at)
            if at != end:
                raise StateError("corrupt (bad section)")
            sections.append((_decode(name), _decode(plugin), found))
    except struct.error:
        raise StateError("corrupt (truncated)") from None
    return sections


def _decode(text):
    return text.decode("utf-8", "surrogateescape")


def _text(data, at):
    (n,) = struct.unpack_from("<I", data, at)
    if at + 4 + n > len(data):
        raise StateError("corrupt (truncated)")
    return data[at + 4:at + 4 + n], at + 4 + n


def match(marks, head):
    """The mark that the log whose first bytes are head matches, or None.

    head is the log's first HEAD_BYTES bytes (all of it when shorter). A mark
    matches when the log is at least its head length long and those bytes
    hash to its hash; the longest head wins, then the first.
    """
    best = None
    for m in marks:
        if m.head_length <= len(head) and hash_bytes(head[:m.head_length]) == m.head_hash:
            if best is None or m.head_length > best.head_length:
                best = m
    return best


def read_to(sections, instances, head):
    """The byte up to which every one of instances has read the log, from 0.

    0 when none of them has read it; None when they differ, or a mark is one
    this reader cannot continue (not from byte 0): a plain run must read it.
    """
    marks = {name: found for name, _plugin, found in sections}
    ends = set()
    for name in instances:
        m = match(marks.get(name, []), head)
        if m is not None and m.start != 0:
            return None
        ends.add(m.offset if m is not None else 0)
    if len(ends) != 1:
        return None
    return ends.pop()


def cut_points(f, start, end, pieces):
    """start = c0 <= c1 <= ... <= c[pieces] = end, each inner cut right after a '\\n'.

    f is the log open in binary mode. Cut i is the first line end at or after
    start + i * (end - start) / pieces, so the pieces are about equal in bytes;
    a piece is empty where a line is longer than a piece.
    """
    cuts = [start]
    for i in range(1, pieces):
        at = max(start + (end - start) * i // pieces, cuts[-1])
        cuts.append(_next_line_start(f, at, end))
    cuts.append(end)
    return cuts


def _next_line_start(f, at, end):
    """The first byte position >= at that follows a '\\n' (or end)."""
    if at <= 0:
        return 0
    f.seek(at - 1)
    pos = at - 1
    while pos < end:
        block = f.read(min(65536, end - pos))
        if not block:
            return end
        i = block.find(b"\n")
        if i >= 0:
            return min(pos + i + 1, end)
        pos += len(block)
    return end


def main(argv):
    """python3 breakout_state.py cuts LOG K: prints LOG's K + 1 cut points."""
    import os
    import sys
    if len(argv) != 3 or argv[0] != "cuts" or not argv[2].isdigit() or int(argv[2]) < 1:
        print("usage: breakout_state.py cuts LOG K", file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            print(*cut_points(f, 0, os.fstat(f.fileno()).st_size, int(argv[2])), sep="\n")
    except OSError as e:
        print("breakout_state.py: %s: %s" % (argv[1], e.strerror), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    import sys
    sys.exit(main(sys.argv[1:]))
