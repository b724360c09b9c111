// Per-operation cost of the host building blocks that every log line passes
// through: copying a String, hashing a path, and counting paths in the
// Table<String, DataPair<int, int> > that the path report keeps. The keys are
// the request paths of a generated log (log_keys.h) and the texts the path
// report counts for them. The ns/op counter is the time per key.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/log_keys.h"
#include "containers/data_pair.h"
#include "containers/hash_table.h"
#include "host/string.h"

namespace {

typedef DataPair<int, int> Counts;
typedef Table<String, Counts> PathTable;

struct Keys {
  std::string source;
  std::vector<std::string> requests;  // request paths, in log order
  std::vector<std::string> stream;    // the path report's keys of each request, in log order
  std::vector<std::string> distinct;  // the distinct texts of stream
};

// Loaded once per run and never changed after.
const Keys& GetKeys() {
  static const Keys keys = [] {
    Keys k;
    k.requests = bench::LoadRequestPaths(&k.source);
    for (const std::string& url : k.requests) bench::AppendPathKeys(url, &k.stream);
    k.distinct = bench::Distinct(k.stream);
    std::fprintf(stderr, "keys from %s: %zu requests, %zu path keys, %zu distinct\n",
                 k.source.c_str(), k.requests.size(), k.stream.size(), k.distinct.size());
    return k;
  }();
  return keys;
}

// One representation per text, as texts parsed from separate log lines have.
std::vector<String> ToStrings(const std::vector<std::string>& texts) {
  std::vector<String> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(std::string_view(t));
  return out;
}

std::unique_ptr<PathTable> NewTable() {
  auto t = std::make_unique<PathTable>(&String::Hash);
  t->SetDefault(Counts(0, 0));
  return t;
}

void ReportPerOp(benchmark::State& state, size_t ops_per_iteration) {
  double ops = static_cast<double>(state.iterations()) * static_cast<double>(ops_per_iteration);
  state.SetItemsProcessed(static_cast<int64_t>(ops));
  state.counters["ns/op"] =
      benchmark::Counter(ops, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A copy shares the representation: a count up and, when it goes, down.
void BM_StringCopy(benchmark::State& state) {
  const std::vector<String> src = ToStrings(GetKeys().distinct);
  size_t i = 0;
  for (auto _ : state) {
    String copy(src[i]);
    benchmark::DoNotOptimize(copy);
    if (++i == src.size()) i = 0;
  }
  ReportPerOp(state, 1);
}
BENCHMARK(BM_StringCopy);

// Assigning over a String that holds another text releases that one.
void BM_StringAssign(benchmark::State& state) {
  const std::vector<String> src = ToStrings(GetKeys().distinct);
  String dst;
  size_t i = 0;
  for (auto _ : state) {
    dst = src[i];
    benchmark::DoNotOptimize(dst);
    if (++i == src.size()) i = 0;
  }
  ReportPerOp(state, 1);
}
BENCHMARK(BM_StringAssign);

// For comparison: a String made from parsed bytes allocates and copies them.
void BM_StringFromText(benchmark::State& state) {
  const std::vector<std::string>& src = GetKeys().distinct;
  size_t i = 0;
  for (auto _ : state) {
    String s(src[i].data(), static_cast<int>(src[i].size()));
    benchmark::DoNotOptimize(s);
    if (++i == src.size()) i = 0;
  }
  ReportPerOp(state, 1);
}
BENCHMARK(BM_StringFromText);

// String::Hash over the path keys in log order; the argument is the bucket count.
void BM_Hash(benchmark::State& state) {
  const std::vector<String> keys = ToStrings(GetKeys().stream);
  const int buckets = static_cast<int>(state.range(0));
  size_t bytes = 0;
  for (const String& k : keys) bytes += static_cast<size_t>(k.length());
  for (auto _ : state) {
    int sum = 0;
    for (const String& k : keys) sum += String::Hash(k, buckets);
    benchmark::DoNotOptimize(sum);
  }
  ReportPerOp(state, keys.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Hash)->Arg(1457);

// Add of every distinct key into an empty table, growth included.
void BM_TableInsert(benchmark::State& state) {
  const std::vector<String> keys = ToStrings(GetKeys().distinct);
  const Counts zero(0, 0);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<PathTable> t = NewTable();
    state.ResumeTiming();
    for (const String& k : keys) benchmark::DoNotOptimize(t->Add(k, zero));
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  ReportPerOp(state, keys.size());
}
BENCHMARK(BM_TableInsert);

// What the path report does per key: operator[] (a find, an insert for a new
// path) and two additions, over the keys of the whole log in log order.
void BM_TableCount(benchmark::State& state) {
  const std::vector<String> keys = ToStrings(GetKeys().stream);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<PathTable> t = NewTable();
    state.ResumeTiming();
    for (const String& k : keys) {
      Counts& c = (*t)[k];
      c.first += 1;
      c.second += 1000;
    }
    benchmark::DoNotOptimize(t->Count());
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  ReportPerOp(state, keys.size());
}
BENCHMARK(BM_TableCount)->Unit(benchmark::kMillisecond);

// Find of keys that are present, in log order, probed with their own representations.
void BM_TableFindHit(benchmark::State& state) {
  std::unique_ptr<PathTable> t = NewTable();
  for (const std::string& k : GetKeys().distinct) t->Add(String(std::string_view(k)), Counts(1, 1));
  const std::vector<String> probes = ToStrings(GetKeys().stream);
  for (auto _ : state) {
    int found = 0;
    for (const String& p : probes) found += t->Find(p) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  ReportPerOp(state, probes.size());
}
BENCHMARK(BM_TableFindHit)->Unit(benchmark::kMillisecond);

// Find of keys that are absent: each bucket's chain is walked to its end.
void BM_TableFindMiss(benchmark::State& state) {
  std::unique_ptr<PathTable> t = NewTable();
  for (const std::string& k : GetKeys().distinct) t->Add(String(std::string_view(k)), Counts(1, 1));
  std::vector<String> probes;
  for (const std::string& k : GetKeys().distinct)
    probes.emplace_back(std::string_view(k + "#absent"));
  for (auto _ : state) {
    int found = 0;
    for (const String& p : probes) found += t->Find(p) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  ReportPerOp(state, probes.size());
}
BENCHMARK(BM_TableFindMiss);

}  // namespace
