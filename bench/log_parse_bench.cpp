// Cost per line of getting records out of an access log: LogReader over the
// generated log (plain and gzip), LogFormat::Parse of its lines for the
// combined format (all of them, and a few thousand over and over, which
// stay in the cache), and both together. Beside them two plain combined-format
// parsers as a reference, one on sscanf and one on std::regex, doing the
// same work: the nine fields, the request split into its three words, the
// query cut and the time turned into an instant. And the kernel's copy of
// the log into a read buffer, by where the buffer lies in its page. The
// ns/line counter is the time per log line; "records" counts the lines each
// parser accepted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/log_format.h"
#include "app/log_reader.h"
#include "bench/log_keys.h"
#include "host/date.h"

namespace {

struct Log {
  std::string path;     // a plain file holding `text`
  std::string gz_path;  // the same, gzipped
  std::string text;
  std::vector<std::string_view> lines;  // into text, without line ends
};

void SplitLines(Log* log) {
  std::string_view rest = log->text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= bench::kMaxLineBytes) log->lines.push_back(line);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
}

std::string TempPath(const char* suffix) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/log_parse_bench." + std::to_string(getpid()) +
         suffix;
}

// The generated log (BREAKOUT_BENCH_LOG or the one in the build directory),
// or, without one, combined lines made from synthetic paths.
const Log& GetLog() {
  static const Log log = [] {
    Log l;
    const char* env = std::getenv("BREAKOUT_BENCH_LOG");
    std::string source = env && *env ? env : BREAKOUT_BENCH_LOG_DEFAULT;
    std::ifstream in(source, std::ios::binary);
    if (in) {
      l.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      l.path = source;
    }
    if (l.text.empty()) {
      source = "synthetic lines";
      int n = 0;
      for (const std::string& p : bench::SyntheticRequestPaths(200000, 1)) {
        l.text += "10.0." + std::to_string(n / 250 % 250) + "." + std::to_string(n % 250) +
                  " - - [01/Mar/2026:00:" + std::to_string(10 + n / 60 % 50) + ":" +
                  std::to_string(10 + n % 50) + " +0100] \"GET " + p + " HTTP/1.1\" 200 " +
                  std::to_string(n * 7 % 90000) +
                  " \"https://www.example.org/\" \"Mozilla/5.0 (X11; Linux x86_64; rv:135.0)\"\n";
        ++n;
      }
      l.path = TempPath(".log");
      std::ofstream(l.path, std::ios::binary) << l.text;
    }
    l.gz_path = TempPath(".log.gz");
    gzFile gz = gzopen(l.gz_path.c_str(), "wb6");
    if (gz != nullptr) {
      gzwrite(gz, l.text.data(), static_cast<unsigned>(l.text.size()));
      gzclose(gz);
    }
    SplitLines(&l);
    std::fprintf(stderr, "log: %s, %zu lines, %zu bytes\n", source.c_str(), l.lines.size(),
                 l.text.size());
    return l;
  }();
  return log;
}

struct RemoveTempFiles {
  ~RemoveTempFiles() {
    std::remove(TempPath(".log").c_str());
    std::remove(TempPath(".log.gz").c_str());
  }
} remove_temp_files;

void ReportPerLine(benchmark::State& state, size_t lines, size_t records) {
  double n = static_cast<double>(state.iterations()) * static_cast<double>(lines);
  state.SetItemsProcessed(static_cast<int64_t>(n));
  state.counters["ns/line"] =
      benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["records"] = static_cast<double>(records);
}

LogFormat Combined() {
  LogFormat f;
  std::string error;
  if (!LogFormat::Compile("combined", &f, &error)) std::abort();
  return f;
}

// ---- LogReader ----

void Read(benchmark::State& state, const std::string& path, bool parse) {
  const LogFormat format = Combined();
  ParsedRecord rec;
  size_t lines = 0, records = 0, bytes = 0;
  for (auto _ : state) {
    LogReader r;
    std::string error;
    if (!r.Open(path, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::string_view line;
    bool too_long;
    lines = records = 0;
    while (r.Next(&line, &too_long)) {
      ++lines;
      if (parse) records += format.Parse(line, false, &rec);
      benchmark::DoNotOptimize(line.data());
    }
    if (!r.error().empty()) state.SkipWithError(r.error().c_str());
    bytes = r.offset();
  }
  ReportPerLine(state, lines, parse ? records : lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ReadPlain(benchmark::State& state) { Read(state, GetLog().path, false); }
BENCHMARK(BM_ReadPlain)->Unit(benchmark::kMillisecond);

void BM_ReadGzip(benchmark::State& state) { Read(state, GetLog().gz_path, false); }
BENCHMARK(BM_ReadGzip)->Unit(benchmark::kMillisecond);

void BM_ReadAndParsePlain(benchmark::State& state) { Read(state, GetLog().path, true); }
BENCHMARK(BM_ReadAndParsePlain)->Unit(benchmark::kMillisecond);

// The kernel's copy of the log into read buffers, in 512 KiB chunks as the
// parse workers read it, into a buffer whose start is `page_offset` bytes
// past the page offset of the file's bytes. The workers read at offset 0;
// an allocation's header leaves a buffer at 16.
void BM_PreadPageOffset(benchmark::State& state) {
  const size_t offset = static_cast<size_t>(state.range(0));
  constexpr size_t kChunk = 512 << 10, kPage = 4096;
  const int fd = open(GetLog().path.c_str(), O_RDONLY);
  if (fd < 0) {
    state.SkipWithError("cannot open the log");
    return;
  }
  std::unique_ptr<char[]> raw(new char[kChunk + 2 * kPage]);
  const uintptr_t at = reinterpret_cast<uintptr_t>(raw.get());
  char* buf = raw.get() + (kPage - at % kPage) % kPage + offset;
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (;;) {
      const ssize_t got = pread(fd, buf, kChunk, static_cast<off_t>(bytes));
      if (got <= 0) break;
      bytes += static_cast<size_t>(got);
    }
    benchmark::DoNotOptimize(buf[0]);
  }
  close(fd);
  ReportPerLine(state, GetLog().lines.size(), GetLog().lines.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PreadPageOffset)
    ->ArgName("page_offset")
    ->Arg(0)
    ->Arg(16)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);

// ---- LogFormat::Parse on lines in memory ----

// Parses `lines` as combined ones, over and over.
void ParseLines(benchmark::State& state, const std::vector<std::string_view>& lines,
                bool keep_query) {
  const LogFormat format = Combined();
  ParsedRecord rec;
  size_t records = 0;
  for (auto _ : state) {
    records = 0;
    for (std::string_view line : lines) {
      records += format.Parse(line, keep_query, &rec);
      benchmark::DoNotOptimize(rec.field[5].data());
    }
  }
  ReportPerLine(state, lines.size(), records);
}

void BM_Parse(benchmark::State& state) { ParseLines(state, GetLog().lines, state.range(0) != 0); }
BENCHMARK(BM_Parse)->ArgName("keep_query")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same on the log's first 2,000 lines over and over: the lines stay in
// the cache, as a chunk just read does, so this is the parser's own cost.
void BM_ParseCached(benchmark::State& state) {
  const std::vector<std::string_view>& all = GetLog().lines;
  ParseLines(state, {all.begin(), all.begin() + std::min<size_t>(all.size(), 2000)}, false);
}
BENCHMARK(BM_ParseCached)->Unit(benchmark::kMicrosecond);

// ---- The reference parsers ----

int Month(const char* m) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  for (int i = 0; i < 12; ++i) {
    if (std::strncmp(m, kMonths + 3 * i, 3) == 0) return i + 1;
  }
  return 0;
}

// "dd/Mon/yyyy:HH:MM:SS +hhmm" to an instant, false when it is not a real time.
bool PeerTime(const char* text, int64_t* seconds) {
  int day, year, hour, minute, second, offset;
  char mon[4];
  if (std::sscanf(text, "%2d/%3[A-Za-z]/%4d:%2d:%2d:%2d %5d", &day, mon, &year, &hour, &minute,
                  &second, &offset) != 7) {
    return false;
  }
  int off = offset / 100 * 60 + offset % 100;
  Date d;
  if (!Date::FromCivil(year, Month(mon), day, hour, minute, second, off, &d)) return false;
  *seconds = d.seconds();
  return true;
}

struct PeerRecord {
  std::string host, ident, user, time, request, status, bytes, referrer, agent;
  std::string method, url, protocol;
  int64_t seconds = 0;
};

void PeerFinish(PeerRecord* r, bool* ok) {
  char method[16], url[4096], protocol[32];
  method[0] = url[0] = protocol[0] = '\0';
  int words = std::sscanf(r->request.c_str(), "%15s %4095s %31s", method, url, protocol);
  r->method = words >= 1 ? method : "";
  r->url = words >= 2 ? url : "";
  r->protocol = words >= 3 ? protocol : "";
  size_t q = r->url.find('?');
  if (q != std::string::npos) r->url.resize(q);
  if (r->referrer == "-") r->referrer.clear();
  *ok = PeerTime(r->time.c_str(), &r->seconds) &&
        (r->bytes == "-" || r->bytes.find_first_not_of("0123456789") == std::string::npos);
}

// sscanf into buffers as long as the longest line, so no field overruns one.
class SscanfParser {
 public:
  SscanfParser() {
    for (std::vector<char>& b : buf_) b.resize(bench::kMaxLineBytes + 1);
  }
  bool Parse(std::string_view line, PeerRecord* r) {
    text_.assign(line.data(), line.size());  // NUL-terminated
    char* f[9];
    for (int i = 0; i < 9; ++i) f[i] = buf_[i].data();
    int n = std::sscanf(text_.c_str(), "%s %s %s [%[^]]] \"%[^\"]\" %s %s \"%[^\"]\" \"%[^\"]\"",
                        f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
    if (n != 9) return false;
    r->host = f[0];
    r->ident = f[1];
    r->user = f[2];
    r->time = f[3];
    r->request = f[4];
    r->status = f[5];
    r->bytes = f[6];
    r->referrer = f[7];
    r->agent = f[8];
    bool ok;
    PeerFinish(r, &ok);
    return ok;
  }

 private:
  std::string text_;
  std::vector<char> buf_[9];
};

class RegexParser {
 public:
  RegexParser()
      : re_(R"re(^(\S+) (\S+) (\S+) \[([^\]]+)\] "((?:[^"\\]|\\.)*)" (\S+) (\S+) "((?:[^"\\]|\\.)*)" "((?:[^"\\]|\\.)*)"(?:\s.*)?$)re",
            std::regex::optimize) {}
  bool Parse(std::string_view line, PeerRecord* r) {
    // The library's matcher recurses per byte: a long line would overflow the stack.
    if (line.size() > 4096) return false;
    if (!std::regex_match(line.begin(), line.end(), m_, re_)) return false;
    r->host = m_[1];
    r->ident = m_[2];
    r->user = m_[3];
    r->time = m_[4];
    r->request = m_[5];
    r->status = m_[6];
    r->bytes = m_[7];
    r->referrer = m_[8];
    r->agent = m_[9];
    bool ok;
    PeerFinish(r, &ok);
    return ok;
  }

 private:
  std::regex re_;
  std::match_results<std::string_view::const_iterator> m_;
};

template <typename Parser>
void Peer(benchmark::State& state) {
  const std::vector<std::string_view>& lines = GetLog().lines;
  Parser parser;
  PeerRecord rec;
  size_t records = 0;
  for (auto _ : state) {
    records = 0;
    for (std::string_view line : lines) {
      records += parser.Parse(line, &rec);
      benchmark::DoNotOptimize(rec.url.data());
    }
  }
  ReportPerLine(state, lines.size(), records);
}

void BM_PeerSscanf(benchmark::State& state) { Peer<SscanfParser>(state); }
BENCHMARK(BM_PeerSscanf)->Unit(benchmark::kMillisecond);

void BM_PeerRegex(benchmark::State& state) { Peer<RegexParser>(state); }
BENCHMARK(BM_PeerRegex)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
