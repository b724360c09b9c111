/*
 * Supplies the benchmarks with request paths, from a real log where one can be read and from a
 * seeded generator otherwise. LoadRequestPaths makes that choice: ReadRequestPaths cuts a file
 * into lines and passes them to RequestPath, while SyntheticRequestPaths draws from a pool of
 * made-up paths. AppendPathKeys and Distinct then turn the requests into the keys that are
 * measured.
 */
#include "bench/log_keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace bench {

namespace {

// splitmix64: a small deterministic generator for the synthetic keys.
uint64_t Next(uint64_t* state) {
  uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

double Uniform(uint64_t* state) {
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result
  // is at least 0 and below 1.
  return static_cast<double>(Next(state) >> 11) * (1.0 / 9007199254740992.0);
}

const char* const kSections[] = {"products", "blog",      "docs",   "news",   "about",
                                 "support",  "downloads", "events", "static", "guides",
                                 "services", "media",     "shop",   "learn"};
const char* const kWords[] = {
    "access",   "archive",  "billing",  "calendar",   "careers",   "charts",
    "config",   "courses",  "database", "design",     "drivers",   "editor",
    "export",   "firmware", "forum",    "gallery",    "glossary",  "hosting",
    "install",  "kernel",   "library",  "license",    "network",   "office",
    "overview", "platform", "pricing",  "quickstart", "release",   "reports",
    "security", "settings", "storage",  "templates",  "tutorials", "webinars"};
// ".html" stands here three times, so Pick returns it for about a third of the paths.
const char* const kExts[] = {".html", ".html", ".html", ".jpg", ".png", ".css", ".js", ".pdf", "/"};

template <class T, size_t N>
const T& Pick(const T (&items)[N], uint64_t* state) {
  return items[Next(state) % N];
}

std::string SyntheticPath(uint64_t* state) {
  std::string p;
  // Depth runs from 1 to 4. A depth of 2 can give "/docs/forum-kernel.html". The draws share one
  // state, so adding or reordering any of them changes the later paths for a given seed.
  int depth = 1 + static_cast<int>(Next(state) % 4);
  for (int d = 0; d < depth; ++d) {
    p += '/';
    p += d == 0 ? Pick(kSections, state) : Pick(kWords, state);
  }
  p += '-';
  p += Pick(kWords, state);
  p += Pick(kExts, state);
  return p;
}

}  // namespace

// Takes the path from the first quoted field: "GET /a/b?x=1 HTTP/1.1" gives "/a/b". The result is
// a view into line and lives no longer than its bytes; it is empty when there is no quote or no
// target.
std::string_view RequestPath(std::string_view line) {
  size_t open = line.find('"');
  if (open == std::string_view::npos) return {};
  size_t end = open + 1;
  while (end < line.size() && line[end] != '"') end += (line[end] == '\\') ? 2 : 1;
  // A backslash as the last byte makes the loop step one past the end of the line.
  if (end > line.size()) end = line.size();
  std::string_view request = line.substr(open + 1, end - open - 1);
  size_t method_end = request.find(' ');
  if (method_end == std::string_view::npos) return {};
  size_t start = request.find_first_not_of(' ', method_end);
  if (start == std::string_view::npos) return {};
  size_t stop = request.find_first_of(" ?", start);
  return request.substr(start,
                        stop == std::string_view::npos ? std::string_view::npos : stop - start);
}

bool ReadRequestPaths(const std::string& path, std::vector<std::string>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<char> buf(1 << 20);  // always more than one line of kMaxLineBytes
  size_t have = 0;
  bool skipping = false;  // inside a line longer than kMaxLineBytes
  auto take = [out](const char* p, size_t n) {
    std::string_view target = RequestPath(std::string_view(p, n));
    if (!target.empty()) out->emplace_back(target);
  };
  for (;;) {
    // Reads in behind the unfinished line carried over from the last round, which the check below
    // keeps to kMaxLineBytes, so there is still room.
    size_t got = std::fread(buf.data() + have, 1, buf.size() - have, f);
    have += got;
    size_t start = 0;
    while (const void* nl = std::memchr(buf.data() + start, '\n', have - start)) {
      size_t end = static_cast<size_t>(static_cast<const char*>(nl) - buf.data());
      if (!skipping && end - start <= kMaxLineBytes) take(buf.data() + start, end - start);
      // The first newline after an overlong line ends it; its tail was not taken, and the next
      // line counts again.
      skipping = false;
      start = end + 1;
    }
    if (got == 0) {
      // The last line may lack its newline, so what is left is taken here under the same length
      // limit.
      if (!skipping && have > start && have - start <= kMaxLineBytes)
        take(buf.data() + start, have - start);
      break;
    }
    // Moves the unfinished line to the front; the ranges can overlap, which memcpy does not allow.
    std::memmove(buf.data(), buf.data() + start, have - start);
    have -= start;
    // The carried part is already too long, so it is dropped and the rest is skipped up to the
    // next newline.
    if (have > kMaxLineBytes) {
      skipping = true;
      have = 0;
    }
  }
  // Must be asked before fclose, which ends the stream. After a read error the paths found so far
  // stay in *out.
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

std::vector<std::string> SyntheticRequestPaths(size_t n, uint64_t seed) {
  uint64_t state = seed;
  // The extra 1 keeps the pool from being empty when n is below 40; 200000 requests draw from 5001
  // paths.
  std::vector<std::string> pool(n / 40 + 1);
  for (std::string& p : pool) p = SyntheticPath(&state);
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Cubing a uniform draw favours the front of the pool: a few paths take
    // most requests, as on a real site.
    double u = Uniform(&state);
    // Because u is below 1, the index stays inside the pool. With 5001 paths, u = 0.5 gives index
    // 625, so half of the requests fall on the first eighth.
    out.push_back(pool[static_cast<size_t>(u * u * u * static_cast<double>(pool.size()))]);
  }
  return out;
}

std::vector<std::string> LoadRequestPaths(std::string* source) {
  std::vector<std::string> paths;
  const char* env = std::getenv("BREAKOUT_BENCH_LOG");
  std::string log = env && *env ? env : BREAKOUT_BENCH_LOG_DEFAULT;
  // A readable log without a single request path also falls through to the synthetic ones, so
  // callers get keys to work with.
  if (!log.empty() && ReadRequestPaths(log, &paths) && !paths.empty()) {
    *source = log;
    return paths;
  }
  *source = "synthetic paths (no readable log" + (log.empty() ? std::string() : " at " + log) + ")";
  // Count and seed are fixed, so runs without a log measure the same keys.
  return SyntheticRequestPaths(200000, 1);
}

void AppendPathKeys(std::string_view url, std::vector<std::string>* out) {
  while (url.size() > 1 && url.back() == '/') url.remove_suffix(1);
  size_t prefix = url.substr(0, 7) == "http://" ? 7 : 0;
  while (url.size() > prefix) {
    out->emplace_back(url);
    size_t slash = url.rfind('/');
    url = url.substr(0, slash == std::string_view::npos ? 0 : slash);
  }
}

std::vector<std::string> Distinct(const std::vector<std::string>& keys) {
  // Holds views into the strings of keys, which stay put during the call, so only the results are
  // copied. The first occurrence sets the order.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> out;
  for (const std::string& k : keys) {
    if (seen.insert(k).second) out.push_back(k);
  }
  return out;
}

}  // namespace bench
