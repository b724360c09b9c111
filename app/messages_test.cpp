// What the breakout command tells its user about the settings given to it
// and about the report it wrote: a misspelt key warns once, naming the keys
// that exist; a value a report cannot use stops the run before anything is
// read or written; the index shows the totals and each report by its name.
#include <gtest/gtest.h>

#include "app/cli_test_util.h"

namespace {

using cli_test::Breakout;
using cli_test::Lines;
using cli_test::Result;
using cli_test::Slurp;
using cli_test::Spit;
using cli_test::TempDir;

// Seven records and one malformed line; four visitors; 9,135 bytes, of
// which 3,238 under /docs in 4 hits.
std::string SmallLog() {
  return "10.0.0.1 - - [10/Oct/2025:13:55:36 +0200] \"GET /docs/guide/intro.html HTTP/1.1\" 200 "
         "2326 "
         "\"-\" \"Mozilla/5.0\"\n"
         "10.0.0.1 - - [10/Oct/2025:13:55:40 +0200] \"GET /docs/guide/ HTTP/1.1\" 200 900 \"-\" "
         "\"M\"\n"
         "10.0.0.2 - bob [10/Oct/2025:13:56:01 +0200] \"GET /index.html?x=1 HTTP/1.1\" 200 5120 "
         "\"-\" \"curl/8.0\"\n"
         "10.0.0.2 - - [10/Oct/2025:13:56:02 +0200] GET /broken HTTP/1.1 200 1 \"-\" \"-\"\n"
         "10.0.0.3 - - [10/Oct/2025:13:57:00 +0200] \"GET /docs/api/ref.html HTTP/1.1\" 404 - "
         "\"-\" \"M\"\n"
         "10.0.0.1 - - [10/Oct/2025:13:58:10 +0200] \"GET / HTTP/1.1\" 200 777 \"-\" \"M\"\n"
         "10.0.0.3 - - [10/Oct/2025:13:59:59 +0200] \"POST /docs/api/ref.html HTTP/1.1\" 200 12 "
         "\"/docs/\" \"M\"\n"
         "10.0.0.4 - - [11/Oct/2025:00:00:01 +0200] \"GET /img/logo.png HTTP/1.1\" 304 - \"-\" "
         "\"M\"\n";
}

const char kTopConfig[] =
    "# every report\n"
    "ImageURL = images\n"
    "[report Top]\n"
    "plugin = PathBreakout\n"
    "filter = url=/docs/*\n"
    "CutoffValue = 0\n";

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(Spit(dir_ / "access.log", SmallLog()));
  }
  // Runs with `config` as t.conf (when not empty) and `args`.
  Result Run(const std::string& config, std::vector<std::string> args) {
    if (!config.empty()) {
      EXPECT_TRUE(Spit(dir_ / "t.conf", config));
      args.insert(args.begin(), {"-c", "t.conf"});
    }
    return Breakout(dir_.path(), args);
  }
  static std::vector<std::string> Warnings(const std::string& err) {
    std::vector<std::string> out;
    for (const std::string& line : Lines(err))
      if (line.rfind("breakout: warning: ", 0) == 0) out.push_back(line);
    return out;
  }

  TempDir dir_;
};

// Each misspelt key gives one warning that names where it stands, the key
// and the keys of the reports it was given to; the run goes on. Keys that
// some report reads, in any letter case, give none.
TEST_F(MessagesTest, UnknownSettingKeysWarnOnceNamingTheKeysThatExist) {
  const struct {
    const char* name;
    std::string config;
    std::vector<std::string> sets;
    std::vector<std::string> names;  // in the one warning; empty: no warning
  } cases[] = {
      {"--set for every report",
       "",
       {"--set", "CutofValue=0"},
       {"--set CutofValue=0: ", "unknown setting CutofValue", "CutoffValue", "ImageURL", "Mode",
        "ShowReferrer", "filter"}},
      {"--set for one report",
       kTopConfig,
       {"--set", "Top.Cutoff=5"},
       {"--set Top.Cutoff=5: ", "Cutoff for report Top (PathBreakout)",
        "are filter, CutoffValue, ImageURL"}},
      {"before any section",
       std::string("CutofValue = 2\n") + kTopConfig,
       {},
       {"t.conf:1: ", "unknown setting CutofValue"}},
      {"in a report's section",
       std::string(kTopConfig) + "ShowReferer = no\n",
       {},
       {"t.conf:7: ", "ShowReferer for report Top (PathBreakout)",
        "are filter, plugin, CutoffValue"}},
      {"in a plug-in's section",
       "[DetailedBreakout]\nMod = Outline\n",
       {},
       {"t.conf:2: ", "Mod for report DetailedBreakout, whose settings are", "Mode",
        "ShowReferrer"}},
      {"a key of one report given to all",
       kTopConfig,
       {"--set", "mode=Listing", "--set", "CUTOFFVALUE=1%"},
       {}},
      {"a key of another report given to one",
       kTopConfig,
       {"--set", "Top.Mode=Outline"},
       {"--set Top.Mode=Outline: ", "Mode for report Top"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.sets;
    args.insert(args.end(), {"-o", "report", "access.log"});
    const Result r = Run(c.config, args);
    ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
    const std::vector<std::string> warnings = Warnings(r.err);
    ASSERT_EQ(warnings.size(), c.names.empty() ? 0u : 1u) << r.err;
    for (const std::string& name : c.names)
      EXPECT_NE(warnings[0].find(name), std::string::npos)
          << warnings[0] << " does not name " << name;
    EXPECT_TRUE(cli_test::fs::exists(dir_ / "report/index.html"));
  }
}

// A value a report cannot use is a usage error naming where it was given,
// the report, the key and the value; nothing is read, saved or written.
TEST_F(MessagesTest, ValuesAReportCannotUseAreUsageErrors) {
  ASSERT_EQ(Run(kTopConfig, {"-s", "state.bin", "-o", "report", "access.log"}).status, 0);
  const std::string state = Slurp(dir_ / "state.bin");
  const auto report = cli_test::Snapshot(dir_ / "report");
  const struct {
    const char* name;
    std::string config;
    std::vector<std::string> sets;
    int status;
    std::vector<std::string> names;  // in the one line on standard error
  } cases[] = {
      {"cut-off not a number",
       "",
       {"--set", "CutoffValue=abc"},
       2,
       {"--set CutoffValue=abc", "report PathBreakout", "CutoffValue=abc", "5%"}},
      {"cut-off negative", "", {"--set", "CutoffValue=-3"}, 2, {"CutoffValue=-3"}},
      {"cut-off with a unit", "", {"--set", "CutoffValue=5 hits"}, 2, {"CutoffValue=5 hits"}},
      {"cut-off in a report's section",
       std::string(kTopConfig) + "CutoffValue = 1O%\n",
       {},
       2,
       {"t.conf:7", "report Top (PathBreakout)", "CutoffValue=1O%"}},
      {"misspelt mode",
       "",
       {"--set", "DetailedBreakout.Mode=Outlne"},
       2,
       {"report DetailedBreakout", "Mode=Outlne", "Outline"}},
      {"truth value",
       "[DetailedBreakout]\nShowReferrer = maybe\n",
       {},
       2,
       {"t.conf:2", "ShowReferrer=maybe", "yes or no"}},
      {"good values",
       "",
       {"--set", "CutoffValue=5%", "--set", "Mode=listing", "--set", "ShowReferrer=OFF", "--set",
        "FoldReloads=", "--set", "PathBreakout.CutoffValue=20"},
       0,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.sets;
    args.insert(args.end(), {"-s", "state.bin", "-o", "report", "access.log"});
    const Result r = Run(c.config, args);
    EXPECT_EQ(r.status, c.status) << cli_test::Describe(r);
    if (c.status == 0) {
      EXPECT_TRUE(Warnings(r.err).empty()) << r.err;
      continue;
    }
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    for (const std::string& name : c.names)
      EXPECT_NE(lines[0].find(name), std::string::npos) << lines[0] << " does not name " << name;
    EXPECT_TRUE(Slurp(dir_ / "state.bin") == state) << "the state changed";
    EXPECT_TRUE(cli_test::Snapshot(dir_ / "report") == report) << "the report changed";
  }
}

// The index: the run's totals (those of all runs with a state), and each
// report under its name beside its full name, with what it shows and its
// own totals.
TEST_F(MessagesTest, IndexShowsTotalsAndReportsByName) {
  const Result r = Run(kTopConfig, {"-s", "state.bin", "-o", "report", "access.log"});
  ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
  const std::string index = Slurp(dir_ / "report/index.html");
  for (const char* part : {
           "<th>Hits (all runs)</th><td>7</td>",
           "<th>Bytes (all runs)</th><td>9.13 kB (9,135 bytes)</td>",
           "<th>Distinct visitors (all runs)</th><td>4</td>",
           "<a href=\"Top.html\">Top</a> <span class=\"full-name\">3PathBreakouturl=/docs/*</span>",
           "<a href=\"PathBreakout.html\">PathBreakout</a> <span "
           "class=\"full-name\">1PathBreakout</span>",
           "every URL path and every directory above it",
           "Every visitor&#39;s clicks in order",
           "4 hits, 3.24 kB (3,238 bytes)",
           "7 hits, 4 distinct visitors",
       })
    EXPECT_NE(index.find(part), std::string::npos) << part << "\n" << index;

  // A second run on the same log with --set Mode: the state's totals
  // stay, the line on the trails says how they are shown.
  ASSERT_TRUE(Spit(dir_ / "more.log", SmallLog()));
  const Result again =
      Run(kTopConfig, {"-s", "state.bin", "-o", "report", "--set", "Mode=Listing", "more.log"});
  ASSERT_EQ(again.status, 0) << cli_test::Describe(again);
  const std::string second = Slurp(dir_ / "report/index.html");
  EXPECT_NE(second.find("<th>Hits (all runs)</th><td>7</td>"), std::string::npos) << second;
  EXPECT_NE(second.find("as a detailed table"), std::string::npos) << second;
  EXPECT_EQ(Lines(again.err).back(), "breakout: report written to report/index.html");
}

}  // namespace
