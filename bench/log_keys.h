// Keys for the benchmark programs, taken from an access log so that they have
// the lengths, shared prefixes and repetition of real request paths.
//
// LoadRequestPaths reads the log named by BREAKOUT_BENCH_LOG, else the log
// generated in the build directory, else it makes a synthetic set; it says
// which in *source. Reading is bounded: a line longer than kMaxLineBytes is
// skipped, and a line that is not an access record gives no key.
#ifndef BREAKOUT_BENCH_LOG_KEYS_H_
#define BREAKOUT_BENCH_LOG_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

constexpr size_t kMaxLineBytes = 64 * 1024;

// The request target of one log line (second word of the first quoted
// field) up to its first '?'; empty when the line has none.
std::string_view RequestPath(std::string_view line);

// The request path of every line of the log at `path`, in log order, lines
// without one left out. Returns false when the file cannot be read.
bool ReadRequestPaths(const std::string& path, std::vector<std::string>* out);

// n paths of a made-up site, deterministic for one seed, with popular paths
// repeated the way a log repeats them.
std::vector<std::string> SyntheticRequestPaths(size_t n, uint64_t seed);

// The log's request paths, or synthetic ones; *source names where they came from.
std::vector<std::string> LoadRequestPaths(std::string* source);

// The texts the path report counts for one request: the path without
// trailing '/' (a lone "/" stays), then each prefix that ends just before
// one of its '/' (for "http://" URLs, down to the server name).
void AppendPathKeys(std::string_view url, std::vector<std::string>* out);

// The distinct texts of `keys`, in order of first appearance.
std::vector<std::string> Distinct(const std::vector<std::string>& keys);

}  // namespace bench

#endif  // BREAKOUT_BENCH_LOG_KEYS_H_
