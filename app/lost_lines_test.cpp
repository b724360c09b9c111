// Runs that would lose or double lines, or mix a message into a report: a
// log read with the wrong format, a log named twice, a state that cannot
// be saved, a state made with touch, and a state of another version read
// for --print.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "app/cli_test_util.h"
#include "app/state_file.h"

namespace {

using cli_test::Lines;
using cli_test::Result;
using cli_test::Slurp;
using cli_test::Snapshot;
using cli_test::Spit;
using cli_test::TempDir;

const char* const kPlugins[] = {"PathBreakout", "DetailedBreakout"};

// Six requests in the combined format.
std::string CombinedLog() {
  return "10.0.0.1 - - [10/Oct/2025:13:55:36 +0200] \"GET /docs/guide/intro.html HTTP/1.1\" 200 "
         "2326 "
         "\"-\" \"Mozilla/5.0\"\n"
         "10.0.0.1 - - [10/Oct/2025:13:55:40 +0200] \"GET /docs/guide/ HTTP/1.1\" 200 900 "
         "\"/docs/guide/intro.html\" \"Mozilla/5.0\"\n"
         "10.0.0.2 - bob [10/Oct/2025:13:56:01 +0200] \"GET /index.html HTTP/1.1\" 200 5120 "
         "\"-\" \"curl/8.0\"\n"
         "10.0.0.3 - - [10/Oct/2025:13:57:00 +0200] \"GET /docs/api/ref.html HTTP/1.1\" 404 - "
         "\"-\" \"Mozilla/5.0\"\n"
         "10.0.0.1 - - [10/Oct/2025:13:58:10 +0200] \"GET / HTTP/1.1\" 200 777 \"-\" "
         "\"Mozilla/5.0\"\n"
         "10.0.0.4 - - [11/Oct/2025:00:00:01 +0200] \"GET /img/logo.png HTTP/1.1\" 304 - \"-\" "
         "\"Mozilla/5.0\"\n";
}

// The same requests without referrer and user agent.
std::string CommonLog() {
  std::string out;
  for (const std::string& line : Lines(CombinedLog())) {
    size_t end = line.size();
    for (int quotes = 0; quotes < 4; ++quotes) end = line.rfind('"', end - 1);
    out += line.substr(0, end - 1) + "\n";
  }
  return out;
}

// Lines of other requests, for a second log.
std::string OtherLog() {
  return "10.0.0.9 - - [12/Oct/2025:08:00:00 +0200] \"GET /docs/new.html HTTP/1.1\" 200 100 "
         "\"-\" \"Mozilla/5.0\"\n"
         "10.0.0.9 - - [12/Oct/2025:08:00:05 +0200] \"GET /docs/guide/intro.html HTTP/1.1\" 200 "
         "2326 \"/docs/new.html\" \"Mozilla/5.0\"\n";
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A directory holding combined.log, common.log and other.log.
class LostLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(Spit(dir_ / "combined.log", CombinedLog()));
    ASSERT_TRUE(Spit(dir_ / "common.log", CommonLog()));
    ASSERT_TRUE(Spit(dir_ / "other.log", OtherLog()));
  }
  Result Run(const std::vector<std::string>& args) { return cli_test::Breakout(dir_.path(), args); }

  // The fragment of report `name` from `args`; the run must succeed.
  std::string Fragment(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> a = {"--print", name};
    a.insert(a.end(), args.begin(), args.end());
    Result r = Run(a);
    EXPECT_EQ(r.status, 0) << cli_test::Describe(r);
    return r.out;
  }

  TempDir dir_;
};

struct FormatCase {
  const char* name;
  std::vector<std::string> args;  // after -s state.bin -o report
  int status;
  std::vector<std::string> says;  // on standard error
};

// With a saved state, a log of which not one line matches the format stops
// the run before anything is saved, with one line that names the log, the
// format and the stock format that its lines match; so that a run with the
// right format still finds the lines unread. A log with some lines that
// match, or one that only grew by lines that do not, goes on as before.
TEST_F(LostLinesTest, NoLineMatchingTheFormatStopsTheRunBeforeSaving) {
  ASSERT_TRUE(Spit(dir_ / "notes.log", "  indented notes\n  and more of them\n"));
  ASSERT_TRUE(Spit(dir_ / "empty.log", ""));
  ASSERT_TRUE(Spit(dir_ / "mixed.log", CombinedLog() + CommonLog()));
  std::string vhost;
  for (const std::string& line : Lines(CombinedLog())) vhost += "www.example.com:80 " + line + "\n";
  ASSERT_TRUE(Spit(dir_ / "vhost.log", vhost));
  const std::vector<FormatCase> cases = {
      {"common lines read as combined",
       {"common.log"},
       1,
       {"common.log: not one of its 6 lines matches the log format combined",
        "look like common (try --log-format common)", "nothing was saved"}},
      {"after a log that matched", {"combined.log", "common.log"}, 1, {"common.log", "combined"}},
      {"vhost_combined lines read as combined",
       {"vhost.log"},
       1,
       {"vhost.log: not one of its 6 lines matches the log format combined",
        "look like vhost_combined (try --log-format vhost_combined)"}},
      {"the right format for them",
       {"--log-format", "vhost_combined", "vhost.log"},
       0,
       {"breakout: 6 lines, 6 records"}},
      {"combined lines read as vhost_combined",
       {"--log-format", "vhost_combined", "combined.log"},
       1,
       {"the log format vhost_combined; the lines look like combined"}},
      {"a format string of another layout",
       {"--log-format", "%v %h %l %u %t \"%r\" %>s %b", "combined.log"},
       1,
       {"combined.log", "\"%v %h %l %u %t \"%r\" %>s %b\"", "look like combined"}},
      {"lines of no known layout",
       {"notes.log"},
       1,
       {"notes.log", "nor any stock format (combined, "}},
      {"some lines match",
       {"mixed.log"},
       0,
       {"breakout: skipped 6 malformed lines (first: mixed.log:7)"}},
      {"an empty log", {"empty.log"}, 0, {"breakout: 0 lines"}},
      {"the right format", {"--log-format", "COMMON", "common.log"}, 0, {"breakout: 6 lines"}},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    cli_test::fs::remove(dir_ / "state.bin");
    Result first = Run({"-s", "state.bin", "-o", "report", "other.log"});
    ASSERT_EQ(first.status, 0) << cli_test::Describe(first);
    const std::string state = Slurp(dir_ / "state.bin");
    const auto report = Snapshot(dir_ / "report");
    const auto names = cli_test::Names(dir_.path());

    std::vector<std::string> args = {"-s", "state.bin", "-o", "report"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(args);
    EXPECT_EQ(r.status, c.status) << cli_test::Describe(r);
    for (const std::string& part : c.says)
      EXPECT_TRUE(Has(r.err, part)) << r.err << "lacks " << part;
    if (c.status == 0) continue;
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("breakout: ", 0), 0u) << r.err;
    EXPECT_TRUE(Slurp(dir_ / "state.bin") == state) << "the state file changed";
    EXPECT_TRUE(Snapshot(dir_ / "report") == report) << "the report changed";
    EXPECT_EQ(cli_test::Names(dir_.path()), names);
  }

  // The lines refused are still there for the right format.
  Result right = Run({"-s", "state.bin", "--log-format", "common", "-o", "report", "common.log"});
  ASSERT_EQ(right.status, 0) << cli_test::Describe(right);
  EXPECT_EQ(Fragment("PathBreakout", {"-s", "state.bin"}),
            Fragment("PathBreakout", {"other.log", "combined.log"}));

  // A log that matched grows by lines that do not: they are skipped and
  // counted, as any malformed lines are.
  ASSERT_TRUE(cli_test::Append(dir_ / "common.log", "a line of noise\nand another\n"));
  Result grown = Run({"-s", "state.bin", "--log-format", "common", "-o", "report", "common.log"});
  EXPECT_EQ(grown.status, 0) << cli_test::Describe(grown);
  EXPECT_TRUE(Has(grown.err, "breakout: skipped 2 malformed lines (first: common.log:7)"))
      << grown.err;
}

// A file named twice in a run, by any of its names, is read once, with one
// warning that names them: the same counts and the same saved state as one
// reading, and nothing said about lines read before.
TEST_F(LostLinesTest, FileNamedTwiceIsReadOnce) {
  ASSERT_EQ(link((dir_ / "combined.log").c_str(), (dir_ / "hard.log").c_str()), 0);
  cli_test::fs::create_symlink("combined.log", dir_ / "soft.log");
  struct Case {
    const char* name;
    std::vector<std::string> logs;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"the same name",
       {"combined.log", "combined.log"},
       "breakout: combined.log is named more than once; it is read once"},
      {"another path",
       {"combined.log", "other.log", "./combined.log"},
       "breakout: combined.log and ./combined.log are the same file; it is read once"},
      {"a hard link and a symbolic link",
       {"hard.log", "combined.log", "other.log", "soft.log", "combined.log"},
       "breakout: hard.log, combined.log and soft.log are the same file; it is read once"},
  };
  const std::string once_path = Fragment("PathBreakout", {"combined.log", "other.log"});
  const std::string once_trails = Fragment("DetailedBreakout", {"combined.log", "other.log"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cli_test::fs::remove(dir_ / "state.bin");
    std::vector<std::string> args = {"-s", "state.bin", "-o", "report"};
    args.insert(args.end(), c.logs.begin(), c.logs.end());
    if (std::find(c.logs.begin(), c.logs.end(), "other.log") == c.logs.end())
      args.push_back("other.log");
    Result r = Run(args);
    ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
    const std::vector<std::string> lines = Lines(r.err);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.warning), 1) << r.err;
    EXPECT_TRUE(Has(r.err, "breakout: 8 lines, 8 records, 0 skipped")) << r.err;
    EXPECT_FALSE(Has(r.err, "already read")) << r.err;
    EXPECT_EQ(lines.size(), 3u) << r.err;  // the warning, the counts, where the report is
    EXPECT_EQ(Fragment("PathBreakout", {"-s", "state.bin"}), once_path);
    EXPECT_EQ(Fragment("DetailedBreakout", {"-s", "state.bin"}), once_trails);
  }
}

// With a state that cannot be saved, the run fails before it opens a log
// (here a pipe that nothing writes to, which would hold up a run that
// opened it), with one line naming the state file, and writes nothing.
TEST_F(LostLinesTest, UnsaveableStateFailsBeforeReading) {
  ASSERT_EQ(mkfifo((dir_ / "pipe.log").c_str(), 0600), 0);
  cli_test::fs::create_directory(dir_ / "locked");
  ASSERT_EQ(chmod((dir_ / "locked").c_str(), 0555), 0);
  cli_test::fs::create_directory(dir_ / "state.d");
  struct Case {
    const char* name;
    std::string state;
    bool as_root_too;  // root writes where permissions say no
  };
  const std::vector<Case> cases = {
      {"a directory without write permission", "locked/state.bin", false},
      {"a directory no file can be made in", "/sys/kernel/breakout-state.bin", true},
      {"a state path that is a directory", "state.d", true},
      {"a directory that is missing", "missing/state.bin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.as_root_too && geteuid() == 0) continue;
    const auto names = cli_test::Names(dir_.path());
    cli_test::Command cmd;
    cmd.cwd = dir_.path();
    cmd.args = {"-s", c.state, "-o", "report", "pipe.log"};
    cmd.timeout_ms = 20000;
    Result r = cli_test::Run(cmd);
    EXPECT_FALSE(r.timed_out) << "the run opened the log";
    EXPECT_EQ(r.status, 1) << cli_test::Describe(r);
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("breakout: " + c.state + ": ", 0), 0u) << r.err;
    EXPECT_EQ(cli_test::Names(dir_.path()), names);
  }
  chmod((dir_ / "locked").c_str(), 0755);
}

// A state file made with touch (to give it a mode before the first run) is
// an empty state: the run reads the whole log and saves over it, keeping
// the mode.
TEST_F(LostLinesTest, ZeroByteStateIsAnEmptyState) {
  ASSERT_TRUE(Spit(dir_ / "state.bin", ""));
  ASSERT_EQ(chmod((dir_ / "state.bin").c_str(), 0600), 0);
  Result r = Run({"-s", "state.bin", "-o", "report", "combined.log"});
  ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
  EXPECT_TRUE(Has(r.err, "breakout: 6 lines, 6 records, 0 skipped")) << r.err;
  struct stat st;
  ASSERT_EQ(stat((dir_ / "state.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char* plugin : kPlugins)
    EXPECT_EQ(Fragment(plugin, {"-s", "state.bin"}), Fragment(plugin, {"combined.log"})) << plugin;
}

// A saved state of another version of a plug-in is dropped by the plug-in
// with a message; with --print the message goes to standard error, and
// standard output holds the fragment alone, as if there had been no state.
TEST_F(LostLinesTest, PrintWithAStateOfAnotherVersionKeepsTheFragmentClean) {
  // Each plug-in's data starts with its version (item tag 0, four bytes).
  const std::string version_7 = std::string("\x00\x04\x00\x00\x00\x07\x00\x00\x00", 9);
  StateFile foreign;
  for (const char* plugin : kPlugins) {
    StateSection section;
    section.instance = plugin;
    section.plugin = plugin;
    section.plugin_version = 7;
    section.data = version_7;
    foreign.sections.push_back(section);
  }
  std::string error;
  ASSERT_TRUE(SaveStateFile(dir_ / "state.bin", foreign, &error)) << error;
  for (const char* plugin : kPlugins) {
    SCOPED_TRACE(plugin);
    ASSERT_TRUE(Spit(dir_ / "copy.bin", Slurp(dir_ / "state.bin")));
    Result r = Run({"-s", "copy.bin", "--print", plugin, "combined.log"});
    ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
    EXPECT_EQ(r.out, Fragment(plugin, {"combined.log"}));
    EXPECT_TRUE(Has(r.err, std::string("Serialized ") + plugin +
                               " Page plugin is of a version that cannot be deserialized\n"))
        << r.err;
  }
}

}  // namespace
