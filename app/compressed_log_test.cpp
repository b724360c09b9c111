// Compressed logs, as logrotate and the compressors' tools write them: each
// kind, from a file of any name or from standard input, gives the report of
// the plain log, and builds on a saved state as the plain log does.
#include <gtest/gtest.h>

#include <map>

#include "app/cli_test_util.h"

namespace {

using cli_test::Result;
using cli_test::Spit;
using cli_test::TempDir;

const char* const kPlugins[] = {"PathBreakout", "DetailedBreakout"};

class CompressedLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    const std::string path = (dir_ / "plain.log");
    ASSERT_TRUE(cli_test::Genlog({"--lines", "3000", "--seed", "5", "-o", path}));
    log_ = cli_test::Slurp(path);
    ASSERT_FALSE(log_.empty());
  }

  // Each report's fragment and the summary's counts, from `args`, with
  // `input` on standard input when given.
  std::map<std::string, std::string> Print(const std::vector<std::string>& args,
                                           const std::string* input = nullptr) {
    std::map<std::string, std::string> out;
    for (const char* plugin : kPlugins) {
      cli_test::Command c;
      c.cwd = dir_.path();
      c.args = {"--print", plugin};
      c.args.insert(c.args.end(), args.begin(), args.end());
      c.has_input = input != nullptr;
      if (input) c.input = *input;
      Result r = cli_test::Run(c);
      EXPECT_EQ(r.status, 0) << cli_test::Describe(r);
      out[plugin] = r.out;
      const std::vector<std::string> lines = cli_test::Lines(r.err);
      out[std::string(plugin) + " summary"] =
          lines.empty() ? "" : lines[0].substr(0, lines[0].find(" in "));
    }
    return out;
  }

  TempDir dir_;
  std::string log_;
};

TEST_F(CompressedLogTest, EachKindGivesThePlainLogsReport) {
  const auto plain = Print({"plain.log"});
  ASSERT_NE(plain.at("PathBreakout").find("<table"), std::string::npos);
  const std::string half = log_.substr(0, log_.find('\n', log_.size() / 2) + 1);
  const struct {
    const char* name;
    std::string file;  // empty: standard input
    std::string bytes;
  } cases[] = {
      {"gzip", "access.log.1.gz", cli_test::Compress("gzip", log_)},
      {"bzip2", "access.log.1.bz2", cli_test::Compress("bzip2", log_)},
      {"xz", "access.log.1.xz", cli_test::Compress("xz", log_)},
      {"zstd", "access.log.1.zst", cli_test::Compress("zstd", log_)},
      {"gzip under a name without .gz", "access.log.1", cli_test::Compress("gzip", log_)},
      {"xz under the name of another kind", "access.log.gz", cli_test::Compress("xz", log_)},
      {"gzip members one after another", "joined.gz",
       cli_test::Gzip(half) + cli_test::Gzip(log_.substr(half.size()))},
      {"zstd frames one after another", "joined.zst",
       cli_test::Compress("zstd", half) + cli_test::Compress("zstd", log_.substr(half.size()))},
      {"gzip on standard input", "", cli_test::Compress("gzip", log_)},
      {"bzip2 on standard input", "", cli_test::Compress("bzip2", log_)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    std::map<std::string, std::string> got;
    if (c.file.empty()) {
      got = Print({"-"}, &c.bytes);
    } else {
      ASSERT_TRUE(Spit(dir_ / c.file, c.bytes));
      got = Print({c.file});
    }
    for (const auto& want : plain)
      EXPECT_TRUE(got[want.first] == want.second)
          << want.first << ": " << cli_test::FirstDifference(got[want.first], want.second);
  }
}

// A compressed log read into a state adds nothing when read again; the
// plain log it was rotated from adds nothing either, and the state gives
// the plain log's report.
TEST_F(CompressedLogTest, SavedStateKnowsACompressedLogByItsText) {
  const auto plain = Print({"plain.log"});
  for (const char* kind : {"gzip", "bzip2", "xz", "zstd"}) {
    SCOPED_TRACE(kind);
    cli_test::fs::remove(dir_ / "state.bin");
    ASSERT_TRUE(Spit(dir_ / "rotated", cli_test::Compress(kind, log_)));
    for (const char* log : {"rotated", "rotated", "plain.log"}) {
      Result r = cli_test::Breakout(dir_.path(), {"-s", "state.bin", "-o", "report", log});
      ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
    }
    for (const char* plugin : kPlugins) {
      Result r = cli_test::Breakout(dir_.path(), {"-s", "state.bin", "--print", plugin});
      ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
      EXPECT_TRUE(r.out == plain.at(plugin)) << cli_test::FirstDifference(r.out, plain.at(plugin));
    }
  }
}

}  // namespace
