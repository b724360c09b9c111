#!/usr/bin/env python3
"""Writes a combined-format access log whose hosts, users, URLs, referrers and
user agents try to get markup or script into a report: tags, attribute
breakouts with both quote kinds, event handlers, javascript:, vbscript: and
data: links in every disguise a browser still follows, entities, NUL and
control bytes, invalid UTF-8 and very long texts, spread over several
visitors. Every script payload sets window.__pwned or opens a dialog, which
is what hostile_check.mjs watches for. The output is the same on every run.

    python3 hostile_log.py OUTPUT.log
"""
import sys

PWN = "window.__pwned=1"

# Markup that runs PWN wherever it lands as HTML.
TAGS = [
    f"<script>{PWN};alert(1)</script>",
    f"<script src=data:,{PWN}></script>",
    f"<img src=x onerror={PWN}>",
    f"<img/src=x/onerror={PWN}>",
    f"<svg onload={PWN}>",
    f"<svg><script>{PWN}</script></svg>",
    f"<iframe src=javascript:{PWN}>",
    f"<iframe srcdoc='<script>parent.{PWN}</script>'>",
    f"<body onload={PWN}>",
    f"<details open ontoggle={PWN}>",
    f"<input autofocus onfocus={PWN}>",
    f"<object data=javascript:{PWN}>",
    f"<embed src=javascript:{PWN}>",
    f"<base href=javascript:{PWN}//>",
    f"<meta http-equiv=refresh content='0;url=javascript:{PWN}'>",
    f"<form action=javascript:{PWN}><button>go</button></form>",
    f"<a href=javascript:{PWN}>click</a>",
    f"<style>@import 'javascript:{PWN}';</style>",
    f"<math><mi xlink:href=javascript:{PWN}>x</mi></math>",
    f"</title><script>{PWN}</script>",
    f"</textarea><script>{PWN}</script>",
    f"<!--<script>{PWN}</script>-->",
    f"<![CDATA[<script>{PWN}</script>]]>",
    f"<scr<script>ipt>{PWN}</scr</script>ipt>",
    f"<SCRIPT>{PWN}</SCRIPT>",
    f"<img src=x onerror=&#119;indow.__pwned=1>",
]

# Texts that break out of an attribute value, quoted either way or not at all.
BREAKOUTS = [
    f"'><script>{PWN}</script>",
    f"\"><script>{PWN}</script>",
    f"\"><img src=x onerror={PWN}>",
    f"'><img src=x onerror={PWN}>",
    f"' onmouseover='{PWN}' x='",
    f"\" onmouseover=\"{PWN}\" x=\"",
    f"' autofocus onfocus='{PWN}",
    f"\" autofocus onfocus=\"{PWN}",
    f" onmouseover={PWN} ",
    f"x style=x:expression({PWN}) onclick={PWN}",
    f"`onclick={PWN}`",
]

# Link targets a browser would run, one disguise each.
LINKS = [
    f"javascript:{PWN}",
    f"JaVaScRiPt:{PWN}",
    f"JAVASCRIPT:{PWN}",
    f"  javascript:{PWN}",
    f"\tjavascript:{PWN}",
    f"java\tscript:{PWN}",
    f"java\rscript:{PWN}",
    f"\x01javascript:{PWN}",
    f"\x00javascript:{PWN}",
    f"javascript\t:{PWN}",
    f"&#106;avascript:{PWN}",
    f"&#x6A;avascript:{PWN}",
    f"&#0000106&#0000097vascript:{PWN}",
    f"javascript&colon;{PWN}",
    f"java&#9;script:{PWN}",
    f"java&Tab;script:{PWN}",
    f"%6Aavascript:{PWN}",
    f"vbscript:msgbox(1)",
    f"data:text/html,<script>{PWN}</script>",
    f"DATA:text/html;base64,PHNjcmlwdD53aW5kb3cuX19wd25lZD0xPC9zY3JpcHQ+",
    f" data:text/html,<script>{PWN}</script>",
    "file:///etc/passwd",
    f"//evil.example/{PWN}",
    f"\\\\evil.example\\{PWN}",
]

# Bytes and texts that are no HTML trouble by themselves but trip up
# escaping and decoding: entities, NUL and control bytes, invalid UTF-8.
ODD = [
    "&amp;&lt;script&gt;&#60;script&#62;&quot;&#39;&",
    "&",
    "a&b=c&amp;d",
    "nul\x00byte",
    "ctl\x01\x02\x07\x08\x0b\x0c\x1b[31mred\x1b[0m\x7f",
    "\x85\x9b<\xc0\xbcscript\xc0\xbe",  # C1 bytes, an overlong '<' and '>'
    "bad\xff\xfe\xc3\x28\xe2\x82\xf0\x9f\x98",
    "\xe0\x80\xbcscript\xe0\x80\xbe",
    "\xed\xa0\x80surrogate",
    "caf\xc3\xa9 \xe2\x80\xae<script>",  # valid UTF-8, a right-to-left override
    "\\x3cscript\\x3e" + PWN,
]

LONG = [
    "/long/" + "a" * 5000,
    "/" + ("<script>" + PWN + "</script>") * 400,
    "/" + "/".join(["d"] * 150) + "/deep.html",
    "/" + "x" * 60000,
    "/" + "y" * 70000,  # longer than a log line may be: skipped, with a message
]

AGENTS = [
    "Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/128.0",
    f"<script>{PWN}</script>",
    f"\"><img src=x onerror={PWN}>",
    f"Mozilla/5.0 ' onerror='{PWN}",
    "ctl\x00\x1b\xff",
    "U" * 20000,
]

# The host field ends at a blank, so only payloads without one fit there.
HOSTS = [
    "10.0.0.1",
    "10.0.0.2",
    "192.0.2.7",
    f"<script>{PWN}</script>",
    f"'><img/src=x/onerror={PWN}>",
    f"\"><svg/onload={PWN}>",
    f"javascript:{PWN}",
    "host\x00nul\xff",
]


def quoted(text):
    """A text as the server writes it into a quoted field: '"' and '\\' escaped."""
    return text.replace("\\", "\\\\").replace('"', '\\"')


def urls():
    for text in TAGS + BREAKOUTS + ODD:
        yield "/" + text
        yield "/dir/" + text + "/page.html"
        yield "/q?x=" + text
    for text in LINKS:
        yield text
        yield "/go/" + text
    yield from LONG
    yield "/"
    yield "/index.html"
    yield "/safe/page.html"


def referrers():
    yield "-"
    yield "http://www.example.org/"
    for text in LINKS + TAGS + BREAKOUTS + ODD:
        yield text
    yield "http://" + f"<script>{PWN}</script>" + "/"
    yield f"https://x.example/\"><script>{PWN}</script>"
    yield f"http://x.example/?a='{PWN}'&b=\"{PWN}\""
    yield "http://" + "r" * 9000


def lines():
    all_urls = list(urls())
    all_refs = list(referrers())
    n = 0
    for i, url in enumerate(all_urls):
        for j in range(2):  # each URL twice, so that it makes every page's cut
            k = i * 2 + j
            host = HOSTS[k % len(HOSTS)]
            user = "-" if k % 5 else f"<b>{PWN}</b>"
            ref = all_refs[k % len(all_refs)]
            agent = AGENTS[k % len(AGENTS)]
            second = n % 60
            minute = n // 60 % 60
            n += 1
            # Raw quotes in the request line too: some servers log them
            # unescaped, and the reader must cope either way.
            request = f"GET {url} HTTP/1.1" if j == 0 else quoted(f"GET {url} HTTP/1.1")
            yield (f"{host} - {user} [01/Mar/2026:10:{minute:02d}:{second:02d} +0100] "
                   f"\"{request}\" 200 {100 + k} \"{quoted(ref)}\" \"{quoted(agent)}\"\n")
    # Every remaining referrer once more, from an ordinary visitor.
    for ref in all_refs:
        second = n % 60
        minute = n // 60 % 60
        n += 1
        yield (f"10.0.0.3 - - [01/Mar/2026:11:{minute:02d}:{second:02d} +0100] "
               f"\"GET /from-referrer.html HTTP/1.1\" 200 10 \"{quoted(ref)}\" \"{quoted(AGENTS[0])}\"\n")


def main():
    if len(sys.argv) != 2:
        print("usage: hostile_log.py OUTPUT.log", file=sys.stderr)
        return 2
    # Latin-1 maps every code point below 256 to that one byte, so the
    # invalid UTF-8 above reaches the file exactly as written.
    try:
        with open(sys.argv[1], "wb") as out:
            for line in lines():
                out.write(line.encode("latin-1"))
    except OSError as e:
        print(f"hostile_log.py: {sys.argv[1]}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
