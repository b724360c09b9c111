# Counts an access log the way the reports should,
# written apart from the program so that the two can be compared:
#
#   T <tab> lines <tab> records <tab> skipped <tab> line of the first skipped (0: none)
#   P <tab> path <tab> hits <tab> bytes      one per path the path report counts
#   V <tab> visitor <tab> hits               one per visitor (remote host)
#   H <tab> visitor <tab> url                one per record, in log order
#
# A line is a record when it matches
#   %h %l %u %t "%r" %>s %b "%{Referer}i" "%{User-Agent}i"
# (with -v format=common, without the last two fields) followed by the
# line's end or a blank; its time is a real date; its bytes
# are "-" or digits. A '\r' before the line end is dropped. The request line
# is decoded (\" \\ \b \n \r \t \v \xHH) and split at runs of blanks; the URL
# is its second word up to the first '?' (all of it with -v keep_query=1).
# Hits and bytes are summed without a cap (exactly, up to 2^53).
#
# In the output, bytes below 32, 127 and '\' are written as \ooo, so that
# every text stays on its line. Run with LC_ALL=C.

BEGIN {
  FS = "\n"
  for (i = 0; i < 256; i++) CH[i] = sprintf("%c", i)
  for (i = 0; i < 10; i++) HEX[i ""] = i
  split("a b c d e f", hx, " ")
  for (i = 1; i <= 6; i++) { HEX[hx[i]] = 9 + i; HEX[toupper(hx[i])] = 9 + i }
  split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", mn, " ")
  for (i = 1; i <= 12; i++) MONTH[mn[i]] = i
  split("31 28 31 30 31 30 31 31 30 31 30 31", DAYS, " ")
  lines = records = skipped = first_skipped = 0
}

{
  line = $0
  sub(/\r$/, "", line)
  lines++
  if (length(line) > 65536 || !Parse(line)) {
    skipped++
    if (first_skipped == 0) first_skipped = NR
    next
  }
  records++
  visitor_hits[host]++
  print "H\t" Enc(host) "\t" Enc(url)
  CountPath(url, bytes)
}

END {
  print "T\t" lines "\t" records "\t" skipped "\t" first_skipped
  for (p in path_hits)
    printf "P\t%s\t%.0f\t%.0f\n", Enc(p), path_hits[p], path_bytes[p]
  for (v in visitor_hits) print "V\t" Enc(v) "\t" visitor_hits[v]
}

# The request's own path and every directory above it, each without a
# trailing '/' (a lone "/" stays); a "http://" or "https://" prefix is never
# a key. A URL with a query ('?') is a key as it is, and only the '/' before
# its query end directories.
function CountPath(u, b,    pre, p, q, d) {
  q = index(u, "?")
  if (q == 0)
    while (length(u) > 1 && substr(u, length(u), 1) == "/") u = substr(u, 1, length(u) - 1)
  pre = substr(u, 1, 7) == "http://" ? 7 : substr(u, 1, 8) == "https://" ? 8 : 0
  d = q > 0 ? substr(u, 1, q - 1) : u
  while (length(u) > pre) {
    path_hits[u]++
    path_bytes[u] += b
    p = match(d, /\/[^\/]*$/) ? RSTART : 0
    u = p > 0 ? substr(u, 1, p - 1) : ""
    d = u
  }
}

# Sets host, url and bytes from a line; 0 when it is not a record.
function Parse(s,    req, n, w, b) {
  rest = s
  if (!Token()) return 0
  host = tok
  if (!Lit(" ") || !Token() || !Lit(" ") || !Token() || !Lit(" ")) return 0
  if (!Time()) return 0
  if (!Lit(" ") || !Quoted()) return 0
  req = qval
  if (!Lit(" ") || !Token() || !Lit(" ") || !Token()) return 0
  b = tok
  if (format != "common" && (!Lit(" ") || !Quoted() || !Lit(" ") || !Quoted())) return 0
  if (rest != "" && rest !~ /^[ \t]/) return 0
  if (b == "-") {
    bytes = 0
  } else {
    if (b !~ /^[0-9]+$/) return 0
    bytes = b + 0
  }
  sub(/^[ \t]+/, "", req)
  n = req == "" ? 0 : split(req, w, /[ \t]+/)
  if (n > 0 && w[n] == "") n--
  url = n >= 2 ? w[2] : ""
  n = keep_query ? 0 : index(url, "?")
  if (n > 0) url = substr(url, 1, n - 1)
  return 1
}

function Lit(text) {
  if (substr(rest, 1, length(text)) != text) return 0
  rest = substr(rest, length(text) + 1)
  return 1
}

# A non-empty run up to the next blank, into tok.
function Token() {
  if (!match(rest, /^[^ \t]+/)) return 0
  tok = substr(rest, 1, RLENGTH)
  rest = substr(rest, RLENGTH + 1)
  return 1
}

function Two(s) { return s ~ /^[0-9][0-9]$/ ? s + 0 : -1 }

# "[dd/Mon/yyyy:HH:MM:SS +hhmm]" holding a real date and time.
function Time(    t, d, m, y, hh, mi, ss, oh, om, dim) {
  if (substr(rest, 1, 1) != "[" || substr(rest, 28, 1) != "]") return 0
  t = substr(rest, 2, 26)
  rest = substr(rest, 29)
  if (substr(t, 3, 1) != "/" || substr(t, 7, 1) != "/" || substr(t, 12, 1) != ":" ||
      substr(t, 15, 1) != ":" || substr(t, 18, 1) != ":" || substr(t, 21, 1) != " ")
    return 0
  if (substr(t, 22, 1) != "+" && substr(t, 22, 1) != "-") return 0
  d = Two(substr(t, 1, 2)); m = MONTH[substr(t, 4, 3)] + 0
  y = substr(t, 8, 4); hh = Two(substr(t, 13, 2)); mi = Two(substr(t, 16, 2))
  ss = Two(substr(t, 19, 2)); oh = Two(substr(t, 23, 2)); om = Two(substr(t, 25, 2))
  if (m == 0 || y !~ /^[0-9][0-9][0-9][0-9]$/ || hh < 0 || hh > 23 || mi < 0 || mi > 59 ||
      ss < 0 || ss > 59 || oh < 0 || om < 0 || om > 59)
    return 0
  y += 0
  dim = DAYS[m]
  if (m == 2 && (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) dim = 29
  return d >= 1 && d <= dim
}

# A quoted text, its escapes decoded, into qval.
function Quoted(    q, seg, n, i, c, d, out) {
  if (substr(rest, 1, 1) != "\"") return 0
  q = index(substr(rest, 2), "\"")
  if (q == 0) return 0
  seg = substr(rest, 2, q - 1)
  if (index(seg, "\\") == 0) {
    qval = seg
    rest = substr(rest, q + 2)
    return 1
  }
  n = length(rest)
  out = ""
  for (i = 2; i <= n;) {
    c = substr(rest, i, 1)
    if (c == "\"") {
      qval = out
      rest = substr(rest, i + 1)
      return 1
    }
    if (c != "\\" || i == n) { out = out c; i++; continue }
    d = substr(rest, i + 1, 1)
    if (d == "\"" || d == "\\") { out = out d; i += 2 }
    else if (d == "b") { out = out CH[8]; i += 2 }
    else if (d == "n") { out = out CH[10]; i += 2 }
    else if (d == "r") { out = out CH[13]; i += 2 }
    else if (d == "t") { out = out CH[9]; i += 2 }
    else if (d == "v") { out = out CH[11]; i += 2 }
    else if (d == "x" && i + 3 <= n && (substr(rest, i + 2, 1) in HEX) &&
             (substr(rest, i + 3, 1) in HEX)) {
      out = out CH[HEX[substr(rest, i + 2, 1)] * 16 + HEX[substr(rest, i + 3, 1)]]
      i += 4
    } else { out = out "\\"; i++ }
  }
  return 0
}

function Enc(s,    c) {
  s = Replace(s, "\\", "\\134")
  for (c = 0; c < 32; c++)
    if (index(s, CH[c])) s = Replace(s, CH[c], sprintf("\\%03o", c))
  if (index(s, CH[127])) s = Replace(s, CH[127], "\\177")
  return s
}

function Replace(s, from, to,    out, i) {
  out = ""
  while ((i = index(s, from)) > 0) {
    out = out substr(s, 1, i - 1) to
    s = substr(s, i + length(from))
  }
  return out s
}
