// Cost of the two report plug-ins per hit: recording (ProcessAccess) and
// writing the page (OutputHTML) for stores of 10k and 100k hits, into a
// stream whose buffer counts the bytes and drops them; and the trails as
// pages by day (OutputPages) into a sink that does the same. Beside them, as a
// yardstick, the same number of bytes handed to the same stream in 64 KiB
// pieces from a ready buffer, and written to /dev/null with fwrite.
//
// The records are the generated log's lines (BREAKOUT_BENCH_LOG or the log in
// the build directory), parsed with the program's combined format, their
// repeating texts shared the way the program's access record shares them; a
// store larger than the log takes the log again from the top.
//
// Counters: ns/hit is the time per recorded or written hit; store_B/hit the
// heap the store takes per hit; page_peak_B the most heap in use beyond the
// store while the DetailedBreakout page is written (sampled as the page
// reaches the stream), page_ns/hit the time that page took per hit.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "app/log_format.h"
#include "detailed_breakout.h"
#include "frame/test_host.h"
#include "host/access_format.h"
#include "host/date.h"
#include "host/string.h"
#include "host/text_interner.h"
#include "path_breakout.h"

namespace {

struct Record {
  String host, url, referrer;
  Date date;
  int64_t bytes = 0;
};

// The record the plug-ins see; points at one Record at a time. Not
// test_host::TestAccess, which owns all twelve fields: a store of those is
// three times the bytes, and walking it would be timed with the hits.
class BenchAccess : public AccessFormatPlugin {
 public:
  void Point(const Record* r) { r_ = r; }
  const String& GetField(int n) const override {
    switch (n) {
      case kHost:
        return r_->host;
      case kURL:
        return r_->url;
      case kReferrer:
        return r_->referrer;
      default:
        return empty_;
    }
  }
  const Date& GetDate() const override { return r_->date; }
  const String& GetURL() const override { return r_->url; }
  const String& GetReferrer() const override { return r_->referrer; }
  int64_t GetBytes() const override { return r_->bytes; }

 private:
  const Record* r_ = nullptr;
  String empty_;
};

struct Log {
  std::string source;
  std::vector<Record> records;
};

// Parsed once per run and never changed after.
const Log& GetLog() {
  static const Log log = [] {
    Log l;
    const char* env = std::getenv("BREAKOUT_BENCH_LOG");
    l.source = env && *env ? env : BREAKOUT_BENCH_LOG_DEFAULT;
    std::ifstream in(l.source, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LogFormat format;
    std::string error;
    LogFormat::Compile("combined", &format, &error);
    TextInterner hosts, urls, referrers;
    ParsedRecord parsed;
    std::string_view rest = text;
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (!format.Parse(line, false, &parsed)) continue;
      Record r;
      r.host = hosts.Intern(parsed.field[AccessFormatPlugin::kHost]);
      r.url = urls.Intern(parsed.field[AccessFormatPlugin::kURL]);
      r.referrer = referrers.Intern(parsed.field[AccessFormatPlugin::kReferrer]);
      r.date = Date(parsed.seconds, parsed.offset_minutes);
      r.bytes = parsed.bytes;
      l.records.push_back(std::move(r));
    }
    std::fprintf(stderr, "records from %s: %zu\n", l.source.c_str(), l.records.size());
    if (l.records.empty()) {
      std::fprintf(stderr, "page_bench: no records in %s\n", l.source.c_str());
      std::exit(1);
    }
    return l;
  }();
  return log;
}

// Feeds the first n records (the log again from the top when it is shorter).
void Feed(PagePlugin& plugin, size_t n) {
  const std::vector<Record>& records = GetLog().records;
  BenchAccess access;
  for (size_t i = 0; i < n; ++i) {
    access.Point(&records[i % records.size()]);
    plugin.ProcessAccess(access);
  }
}

size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A stream buffer of 64 KiB that, when full, counts its bytes and starts
// over instead of writing them anywhere: the work a file's stream buffer
// does, without the file. With `meter` set it also keeps the most heap in
// use seen, looked at each time the buffer fills.
class NullBuf : public std::streambuf {
 public:
  explicit NullBuf(bool meter = false) : meter_(meter), area_(kArea) {
    setp(area_.data(), area_.data() + area_.size());
  }
  size_t bytes() const { return dropped_ + static_cast<size_t>(pptr() - pbase()); }
  size_t peak_heap() const { return peak_; }

 protected:
  int_type overflow(int_type c) override {
    dropped_ += static_cast<size_t>(pptr() - pbase());
    if (meter_) peak_ = std::max(peak_, HeapInUse());
    setp(area_.data(), area_.data() + area_.size());
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

 private:
  static constexpr size_t kArea = 64 * 1024;
  bool meter_;
  std::vector<char> area_;
  size_t dropped_ = 0;
  size_t peak_ = 0;
};

void PerHit(benchmark::State& state, size_t hits_per_iteration) {
  const double hits =
      static_cast<double>(state.iterations()) * static_cast<double>(hits_per_iteration);
  state.counters["ns/hit"] =
      benchmark::Counter(hits, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class P>
std::unique_ptr<P> NewPlugin(HostContext* context) {
  int error = 0;
  auto plugin = std::make_unique<P>(error);
  plugin->hostContext = context;
  return plugin;
}

// ---------------------------------------------------------------------------
// Recording

template <class P>
void BM_Record(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  GetLog();
  HostContext context = test_host::MakeTestHostContext();
  size_t store = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto plugin = NewPlugin<P>(&context);
    const size_t before = HeapInUse();
    state.ResumeTiming();
    Feed(*plugin, n);
    state.PauseTiming();
    store = HeapInUse() - before;
    plugin.reset();
    state.ResumeTiming();
  }
  PerHit(state, n);
  state.counters["store_B/hit"] = static_cast<double>(store) / static_cast<double>(n);
}
BENCHMARK_TEMPLATE(BM_Record, DetailedBreakout)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Record, PathBreakout)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Writing the page

// Settings of the page; null leaves one out.
struct PageCase {
  const char* mode;  // DetailedBreakout
  const char* show_referrer;
  const char* cutoff = nullptr;  // PathBreakout
};

double ProcessCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

template <class P>
void BM_Page(benchmark::State& state, PageCase page) {
  const size_t n = static_cast<size_t>(state.range(0));
  HostContext context = test_host::MakeTestHostContext();
  auto plugin = NewPlugin<P>(&context);
  Feed(*plugin, n);
  test_host::TestSettings settings;
  if (page.mode) settings.Set("Mode", page.mode);
  if (page.show_referrer) settings.Set("ShowReferrer", page.show_referrer);
  if (page.cutoff) settings.Set("CutoffValue", page.cutoff);
  size_t bytes = 0;
  // Pages are made on several threads: the CPU time of all of them.
  const double cpu_before = ProcessCpuSeconds();
  for (auto _ : state) {
    NullBuf sink;
    std::ostream out(&sink);
    plugin->OutputHTML(out, settings);
    bytes = sink.bytes();
  }
  const double cpu = ProcessCpuSeconds() - cpu_before;
  PerHit(state, n);
  state.counters["all_threads_ns/hit"] =
      cpu * 1e9 / (static_cast<double>(state.iterations()) * static_cast<double>(n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["page_B"] = static_cast<double>(bytes);
}
void BM_DetailedPage(benchmark::State& state, PageCase page) {
  BM_Page<DetailedBreakout>(state, page);
}
void BM_PathPage(benchmark::State& state, PageCase page) { BM_Page<PathBreakout>(state, page); }
BENCHMARK_CAPTURE(BM_DetailedPage, outline, PageCase{nullptr, nullptr})
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DetailedPage, outline_no_referrer, PageCase{nullptr, "false"})
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DetailedPage, listing, PageCase{"Detailed", nullptr})
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PathPage, top3, PageCase{nullptr, nullptr})
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PathPage, every_path, PageCase{nullptr, nullptr, "0"})
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// The same trails as pages by day (OutputPages), into a sink that counts
// the pages' bytes and drops them: beside BM_DetailedPage, what splitting by
// day, laying tables onto pages and the indexes cost.
class CountingPageSink : public PageSink {
 public:
  size_t MaxBodyBytes() const override { return kMaxFileBytes - 8192; }
  bool WriteParts(std::string_view, std::string_view, const std::string_view* parts,
                  size_t count) override {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) n += parts[i].size();
    bytes += n;
    ++pages;
    return true;
  }
  std::atomic<size_t> bytes{0}, pages{0};
};

void BM_DetailedDayPages(benchmark::State& state, PageCase page) {
  const size_t n = static_cast<size_t>(state.range(0));
  HostContext context = test_host::MakeTestHostContext();
  auto plugin = NewPlugin<DetailedBreakout>(&context);
  Feed(*plugin, n);
  test_host::TestSettings settings;
  if (page.mode) settings.Set("Mode", page.mode);
  size_t bytes = 0, pages = 0;
  const double cpu_before = ProcessCpuSeconds();
  for (auto _ : state) {
    CountingPageSink sink;
    plugin->OutputPages(sink, "DetailedBreakout", "2 DetailedBreakout", settings);
    bytes = sink.bytes;
    pages = sink.pages;
  }
  const double cpu = ProcessCpuSeconds() - cpu_before;
  PerHit(state, n);
  state.counters["all_threads_ns/hit"] =
      cpu * 1e9 / (static_cast<double>(state.iterations()) * static_cast<double>(n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK_CAPTURE(BM_DetailedDayPages, outline, PageCase{nullptr, nullptr})
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DetailedDayPages, listing, PageCase{"Detailed", nullptr})
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// The yardsticks: the outline's bytes (100k hits), counted once, then handed
// to the same stream in 64 KiB pieces, and written to /dev/null.
size_t OutlineBytes(size_t n) {
  HostContext context = test_host::MakeTestHostContext();
  auto plugin = NewPlugin<DetailedBreakout>(&context);
  Feed(*plugin, n);
  test_host::TestSettings settings;
  NullBuf sink;
  std::ostream out(&sink);
  plugin->OutputHTML(out, settings);
  return sink.bytes();
}

constexpr size_t kPiece = 64 * 1024;

void BM_CopySameBytes(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const size_t total = OutlineBytes(n);
  const std::string piece(kPiece, 'x');
  for (auto _ : state) {
    NullBuf sink;
    std::ostream out(&sink);
    for (size_t done = 0; done < total; done += kPiece) {
      out.write(piece.data(), static_cast<std::streamsize>(std::min(kPiece, total - done)));
    }
    benchmark::DoNotOptimize(sink.bytes());
  }
  PerHit(state, n);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
}
BENCHMARK(BM_CopySameBytes)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_FwriteSameBytes(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const size_t total = OutlineBytes(n);
  const std::string piece(kPiece, 'x');
  FILE* null = std::fopen("/dev/null", "wb");
  if (!null) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    for (size_t done = 0; done < total; done += kPiece) {
      std::fwrite(piece.data(), 1, std::min(kPiece, total - done), null);
    }
  }
  std::fclose(null);
  PerHit(state, n);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
}
BENCHMARK(BM_FwriteSameBytes)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Memory of a large store and of its page: one run, counters only.

void BM_DetailedMemory(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  GetLog();
  HostContext context = test_host::MakeTestHostContext();
  test_host::TestSettings settings;
  for (auto _ : state) {
    auto plugin = NewPlugin<DetailedBreakout>(&context);
    const size_t before = HeapInUse();
    Feed(*plugin, n);
    const size_t with_store = HeapInUse();
    NullBuf sink(true);
    std::ostream out(&sink);
    const auto started = std::chrono::steady_clock::now();
    plugin->OutputHTML(out, settings);
    const std::chrono::duration<double, std::nano> took =
        std::chrono::steady_clock::now() - started;
    state.counters["page_ns/hit"] = took.count() / static_cast<double>(n);
    state.counters["store_B/hit"] =
        static_cast<double>(with_store - before) / static_cast<double>(n);
    state.counters["page_peak_B"] =
        static_cast<double>(sink.peak_heap() > with_store ? sink.peak_heap() - with_store : 0);
    state.counters["page_B"] = static_cast<double>(sink.bytes());
  }
}
BENCHMARK(BM_DetailedMemory)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
