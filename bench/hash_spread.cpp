// hash_spread [LOG]: how evenly String::Hash spreads the distinct paths of an
// access log over the buckets of a table. For each bucket count it prints the
// largest bucket, its ratio to the mean load, and the chi-square statistic
// against a uniform spread with its ratio to the expected value (the degrees
// of freedom, n - 1) and its z score. The same figures for keys placed by a
// random generator show what chance alone gives. Without LOG it reads the
// benchmark log (see log_keys.h).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/log_keys.h"
#include "host/string.h"

namespace {

struct Spread {
  int max_load = 0;
  double max_ratio = 0;  // max_load / mean load
  double chi2 = 0;
  double chi2_ratio = 0;  // chi2 / (n - 1); about 1 for a uniform spread
  double z = 0;           // (chi2 - (n - 1)) / sqrt(2 (n - 1))
};

Spread Measure(const std::vector<int>& buckets_of_keys, int n) {
  std::vector<int> load(static_cast<size_t>(n), 0);
  for (int b : buckets_of_keys) ++load[static_cast<size_t>(b)];
  Spread s;
  double mean = static_cast<double>(buckets_of_keys.size()) / n;
  for (int l : load) {
    if (l > s.max_load) s.max_load = l;
    s.chi2 += (l - mean) * (l - mean) / mean;
  }
  double df = n - 1;
  s.max_ratio = s.max_load / mean;
  s.chi2_ratio = df > 0 ? s.chi2 / df : 0;
  s.z = df > 0 ? (s.chi2 - df) / std::sqrt(2 * df) : 0;
  return s;
}

uint64_t NextRandom(uint64_t* state) {
  uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The mean figures of `trials` random placements of `keys` keys.
Spread RandomBaseline(size_t keys, int n, int trials) {
  uint64_t state = 12345;
  Spread mean;
  for (int t = 0; t < trials; ++t) {
    std::vector<int> b(keys);
    for (int& x : b) x = static_cast<int>(NextRandom(&state) % static_cast<uint64_t>(n));
    Spread s = Measure(b, n);
    mean.max_ratio += s.max_ratio / trials;
    mean.chi2_ratio += s.chi2_ratio / trials;
    mean.max_load += s.max_load;
  }
  mean.max_load = (mean.max_load + trials / 2) / trials;
  return mean;
}

// The bucket count a table of 17 buckets has after `keys` inserts (it grows
// to 2e + 1 buckets once it holds e > 1.5 entries per bucket).
int TableBuckets(size_t keys) {
  int64_t buckets = 17;
  for (int64_t e = 1; e <= static_cast<int64_t>(keys); ++e) {
    if (e > buckets * 3 / 2) buckets = 2 * e + 1;
  }
  return static_cast<int>(buckets);
}

void Report(const char* title, const std::vector<std::string>& texts) {
  std::vector<String> keys;
  keys.reserve(texts.size());
  for (const std::string& t : texts) keys.emplace_back(std::string_view(t));
  int table = TableBuckets(keys.size());
  struct Count {
    int n;
    const char* kind;
  };
  const Count counts[] = {
      {17, "growth"},   {53, "growth"},   {161, "growth"}, {485, "growth"},
      {1457, "growth"}, {4373, "growth"}, {97, "prime"},   {1009, "prime"},
      {4099, "prime"},  {100, "round"},   {1000, "round"}, {4000, "round"},
      {64, "2^6"},      {1024, "2^10"},   {4096, "2^12"},  {table, "table"},
  };
  std::printf("\n%s: %zu keys (a table of them has %d buckets)\n", title, keys.size(), table);
  std::printf("%7s %-7s %8s %6s %8s %10s %8s %7s | %10s %8s\n", "buckets", "kind", "mean", "max",
              "max/mean", "chi2", "chi2/df", "z", "rand max", "chi2/df");
  for (const Count& c : counts) {
    std::vector<int> b;
    b.reserve(keys.size());
    for (const String& k : keys) b.push_back(String::Hash(k, c.n));
    Spread s = Measure(b, c.n);
    Spread r = RandomBaseline(keys.size(), c.n, 20);
    std::printf("%7d %-7s %8.2f %6d %8.2f %10.1f %8.3f %7.2f | %10d %8.3f\n", c.n, c.kind,
                static_cast<double>(keys.size()) / c.n, s.max_load, s.max_ratio, s.chi2,
                s.chi2_ratio, s.z, r.max_load, r.chi2_ratio);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: hash_spread [LOG]\n");
    return 2;
  }
  std::vector<std::string> requests;
  std::string source;
  if (argc == 2) {
    source = argv[1];
    if (!bench::ReadRequestPaths(source, &requests)) {
      std::fprintf(stderr, "hash_spread: cannot read %s\n", argv[1]);
      return 1;
    }
  } else {
    requests = bench::LoadRequestPaths(&source);
  }
  std::printf("keys from %s (%zu requests)\n", source.c_str(), requests.size());
  std::vector<std::string> path_keys;
  for (const std::string& url : requests) bench::AppendPathKeys(url, &path_keys);
  Report("distinct request paths", bench::Distinct(requests));
  Report("distinct path-report keys (paths and their directories)", bench::Distinct(path_keys));
  return 0;
}
