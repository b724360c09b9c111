// The breakout command as its users meet it: failures that name what is at
// fault and change nothing, logs that hold no records, and the output of
// --list-plugins, --print and the summary.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "app/cli_test_util.h"

namespace {

using cli_test::Breakout;
using cli_test::Lines;
using cli_test::Result;
using cli_test::Slurp;
using cli_test::Snapshot;
using cli_test::Spit;
using cli_test::TempDir;

// Eight lines in the combined format; the fourth is malformed (no quotes
// around its request).
std::string SmallLog() {
  // The tests below count on this text: eight lines give seven records and one skipped line,
  // number 4. The dates matter too, since 10 and 11 October become the names of the per-day pages
  // that PrintWritesTheFragmentOnly opens.
  return "10.0.0.1 - - [10/Oct/2025:13:55:36 +0200] \"GET /docs/guide/intro.html HTTP/1.1\" 200 "
         "2326 "
         "\"-\" \"Mozilla/5.0\"\n"
         "10.0.0.1 - - [10/Oct/2025:13:55:40 +0200] \"GET /docs/guide/ HTTP/1.1\" 200 900 "
         "\"http://example.com/docs/guide/intro.html\" \"Mozilla/5.0\"\n"
         "10.0.0.2 - bob [10/Oct/2025:13:56:01 +0200] \"GET /index.html?x=1 HTTP/1.1\" 200 5120 "
         "\"-\" \"curl/8.0\"\n"
         "10.0.0.2 - - [10/Oct/2025:13:56:02 +0200] GET /broken HTTP/1.1 200 1 \"-\" \"-\"\n"
         "10.0.0.3 - - [10/Oct/2025:13:57:00 +0200] \"GET /docs/api/ref.html HTTP/1.1\" 404 - "
         "\"-\" \"Mozilla/5.0\"\n"
         "10.0.0.1 - - [10/Oct/2025:13:58:10 +0200] \"GET / HTTP/1.1\" 200 777 \"-\" "
         "\"Mozilla/5.0\"\n"
         "10.0.0.3 - - [10/Oct/2025:13:59:59 +0200] \"POST /docs/api/ref.html HTTP/1.1\" 200 12 "
         "\"/docs/\" \"Mozilla/5.0\"\n"
         "10.0.0.4 - - [11/Oct/2025:00:00:01 +0200] \"GET /img/logo.png HTTP/1.1\" 304 - \"-\" "
         "\"Mozilla/5.0\"\n";
}

// Different lines from the same site, for a second log.
std::string OtherLog() {
  return "10.0.0.9 - - [12/Oct/2025:08:00:00 +0200] \"GET /docs/new.html HTTP/1.1\" 200 100 "
         "\"-\" \"Mozilla/5.0\"\n"
         "10.0.0.9 - - [12/Oct/2025:08:00:05 +0200] \"GET /docs/guide/intro.html HTTP/1.1\" 200 "
         "2326 \"/docs/new.html\" \"Mozilla/5.0\"\n";
}

// Lines of random bytes: nothing in them is a log line.
std::string Garbage(size_t size) {
  // The seed is fixed and the standard defines what mt19937 yields, so each run gets the same
  // bytes and a failure can be repeated.
  std::mt19937 rng(12345);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xff);
  return out;
}

// Whether `line` is a summary line, "breakout: N lines, R records, K
// skipped in T s" with T a decimal number; its counts part into *counts.
bool IsSummary(const std::string& line, std::string* counts) {
  unsigned long long n = 0, r = 0, k = 0;
  // %n does not count as a conversion, so sscanf returns 3 even when the text after the third
  // number differs. In that case end keeps its 0, which is how a line without "skipped in" is told
  // apart.
  int end = 0;
  if (std::sscanf(line.c_str(), "breakout: %llu lines, %llu records, %llu skipped in %n", &n, &r,
                  &k, &end) != 3 ||
      end == 0)
    return false;
  const std::string time = line.substr(static_cast<size_t>(end));
  const size_t dot = time.find('.');
  // What is left must be digits, one point, digits and " s". For "0.01 s" the point is at 1 and
  // the first character that is neither digit nor point is the space at 4, which is size 6 less 2.
  // ".5 s" and "5. s" fail for want of a digit on one side of the point; five characters, as in
  // "0.1 s", is the shortest match.
  if (time.size() < 5 || time.compare(time.size() - 2, 2, " s") != 0 || dot == 0 ||
      dot == std::string::npos || time.find_first_not_of("0123456789.") != time.size() - 2 ||
      time.find('.', dot + 1) != std::string::npos || dot + 1 == time.size() - 2)
    return false;
  *counts = line.substr(10, static_cast<size_t>(end) - 10 - 4);
  return true;
}

// The summary's counts: "N lines, R records, K skipped".
std::string SummaryCounts(const std::string& err) {
  std::string counts;
  for (const std::string& line : Lines(err))
    if (IsSummary(line, &counts)) return counts;
  // Returned in place of counts, so that a failed comparison prints the whole of standard error.
  return "(no summary in: " + err + ")";
}

// A fresh directory holding access.log.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so tests can use dir_ and
    // access.log without checking them again.
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(Spit(dir_ / "access.log", SmallLog()));
  }
  // The directory becomes the program's working directory, which is why the tests can pass bare
  // names such as access.log and expect those same names in messages.
  Result Run(const std::vector<std::string>& args) { return Breakout(dir_.path(), args); }

  TempDir dir_;
};

// One row of the failure table. stdout_path comes last and has a default, so rows that let
// standard output be captured can leave it out.
struct ErrorCase {
  const char* name;
  std::function<void(const TempDir&)> setup;  // after the good run
  std::vector<std::string> args;
  int status;
  std::vector<std::string> names;  // what the message must name
  const char* stdout_path = "";    // standard output goes there
};

void Nothing(const TempDir&) {}

// The status follows the kind of fault: 2 when the command line or the text of a config file is
// wrong, 1 when a file, directory or stream that was named properly cannot be used.
std::vector<ErrorCase> ErrorCases() {
  // These are the options of the good run that precedes every case, so a failing run that uses
  // them is aimed at an existing state file and report that it could spoil.
  const std::vector<std::string> s = {"-s", "state.bin", "-o", "report"};
  auto with = [&s](std::vector<std::string> more) {
    std::vector<std::string> a = s;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  return {
      {"missing log", Nothing, with({"missing.log"}), 1, {"missing.log"}},
      {"directory as log",
       [](const TempDir& d) { cli_test::fs::create_directory(d / "logs.d"); },
       with({"logs.d"}),
       1,
       {"logs.d"}},
      {"one missing log among several",
       [](const TempDir& d) { Spit(d / "more.log", OtherLog()); },
       with({"access.log", "more.log", "gone.log"}),
       1,
       {"gone.log"}},
      {"unknown option", Nothing, with({"--frobnicate", "access.log"}), 2, {"--frobnicate"}},
      {"--set without =",
       Nothing,
       with({"--set", "CutoffValue5", "access.log"}),
       2,
       {"--set", "CutoffValue5"}},
      {"unknown plug-in in --plugins",
       Nothing,
       with({"--plugins", "PathBreakout,NoSuchPlugin", "access.log"}),
       2,
       {"--plugins", "NoSuchPlugin"}},
      {"--set for an unknown report",
       Nothing,
       with({"--set", "nosuch.CutoffValue=1", "access.log"}),
       2,
       {"--set", "nosuch"}},
      {"unknown log format directive",
       Nothing,
       with({"--log-format", "%h %Z", "access.log"}),
       2,
       {"--log-format", "%Z"}},
      {"no log and no state", Nothing, {"-o", "report"}, 2, {"log"}},
      {"-o - (a report is a directory)",
       Nothing,
       {"-s", "state.bin", "-o", "-", "access.log"},
       2,
       {"--output", "'-'"}},
      {"--output=-", Nothing, {"-s", "state.bin", "--output=-", "access.log"}, 2, {"--output"}},
      {"standard input twice", Nothing, with({"-", "-"}), 2, {"standard input"}},
      {"missing config file",
       Nothing,
       with({"-c", "missing.conf", "access.log"}),
       1,
       {"missing.conf"}},
      {"missing plug-in directory",
       Nothing,
       with({"--plugin-dir", "noplugins", "access.log"}),
       1,
       {"noplugins"}},
      {"--print of an unknown report",
       Nothing,
       {"-s", "state.bin", "--print", "Nope", "access.log"},
       2,
       {"--print", "Nope"}},
      {"bad config line",
       [](const TempDir& d) {
         // The faulty line is the third, after a comment and a valid setting, so "bad.conf:3" also
         // shows that comment lines are counted.
         Spit(d / "bad.conf", "# settings\nImageURL = images\nthis line has no equals sign\n");
       },
       with({"-c", "bad.conf", "access.log"}),
       2,
       {"bad.conf:3"}},
      {"unloadable plug-in module",
       [](const TempDir& d) {
         // A copy of the real module goes in beside the bad one, so the message has to single out
         // bad.so in a directory that also holds a proper module.
         cli_test::fs::create_directory(d / "plugins");
         cli_test::fs::copy_file(cli_test::BuildDir() + "/breakout_plugins.so",
                                 d / "plugins/breakout_plugins.so");
         Spit(d / "plugins/bad.so", Garbage(4096));
       },
       with({"--plugin-dir", "plugins", "access.log"}),
       1,
       {"bad.so"}},
      {"output directory under a regular file",
       [](const TempDir& d) { Spit(d / "plain.txt", "not a directory\n"); },
       {"-s", "state.bin", "-o", "plain.txt/sub", "access.log"},
       1,
       {"plain.txt"}},
      {"state file in a missing directory",
       Nothing,
       {"-s", "nodir/state.bin", "-o", "report", "access.log"},
       1,
       {"nodir/state.bin"}},
      {"truncated .gz",
       [](const TempDir& d) {
         std::string log;
         for (int i = 0; i < 200; ++i) log += OtherLog();
         const std::string gz = cli_test::Gzip(log);
         Spit(d / "cut.log.gz", gz.substr(0, gz.size() / 2));
       },
       with({"cut.log.gz"}),
       1,
       {"cut.log.gz"}},
      {"binary log",
       [](const TempDir& d) { Spit(d / "garbage.log", Garbage(1 << 16)); },
       with({"garbage.log"}),
       1,
       {"garbage.log", "not a text log"}},
      {"truncated .zst under another name",
       [](const TempDir& d) {
         // The name says nothing of compression, yet the message must mention zstd, so the format
         // has to be recognised from the content. Three missing bytes are enough to leave the
         // frame incomplete.
         std::string log;
         for (int i = 0; i < 200; ++i) log += OtherLog();
         const std::string z = cli_test::Compress("zstd", log);
         Spit(d / "cut.log", z.substr(0, z.size() - 3));
       },
       with({"cut.log"}),
       1,
       {"cut.log", "zstd"}},
      {"damaged .bz2 after good lines",
       [](const TempDir& d) {
         std::string log;
         for (int i = 0; i < 200; ++i) log += OtherLog();
         const std::string b = cli_test::Compress("bzip2", log);
         // One complete stream comes first, so its lines can be decoded before the trouble starts
         // in the half stream and the filler after it. The run must still fail as a whole and
         // leave state and report alone.
         Spit(d / "bad.log.bz2", b + b.substr(0, b.size() / 2) + std::string(100, '\x55'));
       },
       with({"bad.log.bz2"}),
       1,
       {"bad.log.bz2", "bzip2"}},
      {"sound .zst whose window is over 128 MiB",
       [](const TempDir& d) {
         // One raw block in a frame that asks for a 256 MiB window.
         const std::string text = OtherLog();
         // The block header holds the size from bit 3 up, the block type in bits 1 and 2 (0 is
         // raw) and the last-block flag in bit 0. A text of 200 bytes would give 200 * 8 + 1 =
         // 1601.
         const uint32_t block = static_cast<uint32_t>(text.size()) << 3 | 1;
         // The length is given because the literal contains a zero byte, at which the string would
         // otherwise end. The final byte sets the window: 0x90 has 18 in its upper five bits, and
         // 2^(10 + 18) bytes is 256 MiB.
         std::string z("\x28\xb5\x2f\xfd\x00\x90", 6);
         // The header is three bytes, lowest first: 1601, or 0x641, goes out as 41 06 00.
         for (int i = 0; i < 3; ++i) z += static_cast<char>(block >> (8 * i) & 0xff);
         Spit(d / "long.log.zst", z + text);
       },
       with({"long.log.zst"}),
       1,
       {"long.log.zst", "window", "--long=31"}},
      {"truncated state file",
       [](const TempDir& d) {
         // The good run has already written state.bin when setup is called, so there is a real
         // state file to cut.
         const std::string st = Slurp(d / "state.bin");
         Spit(d / "state.bin", st.substr(0, st.size() / 2));
       },
       with({"access.log"}),
       1,
       {"state.bin"}},
      {"corrupt state file",
       [](const TempDir& d) {
         std::string st = Slurp(d / "state.bin");
         // XOR with a nonzero value is certain to change the byte, and the file keeps its length,
         // so the damage cannot be noticed from the size alone.
         st[st.size() / 2] = static_cast<char>(st[st.size() / 2] ^ 0x5a);
         Spit(d / "state.bin", st);
       },
       with({"access.log"}),
       1,
       {"state.bin"}},
      {"foreign state file",
       [](const TempDir& d) { Spit(d / "state.bin", SmallLog()); },
       with({"access.log"}),
       1,
       {"state.bin"}},
      {"--print to a full disk",
       [](const TempDir& d) { Spit(d / "more.log", OtherLog()); },
       {"-s", "state.bin", "--print", "PathBreakout", "more.log"},
       1,
       {"standard output"},
       "/dev/full"},
  };
}

// Each failure: its status, one line on standard error naming the file or
// option at fault, nothing on standard output, and the state file and the
// report directory as they were.
TEST_F(CliTest, FailuresNameTheCulpritAndChangeNothing) {
  for (const ErrorCase& c : ErrorCases()) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory instead of the fixture's dir_, so that what one setup
    // breaks or adds cannot reach the next case.
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(Spit(dir / "access.log", SmallLog()));
    Result good = Breakout(dir.path(), {"-s", "state.bin", "-o", "report", "access.log"});
    ASSERT_EQ(good.status, 0) << cli_test::Describe(good);
    // The setup has to come before the snapshots below: some cases damage state.bin themselves,
    // and the run must then leave the damaged file exactly as it found it.
    c.setup(dir);
    const std::string state_before = Slurp(dir / "state.bin");
    const auto report_before = Snapshot(dir / "report");
    // Snapshot gives an empty map for a directory that does not exist, so without this check two
    // missing reports would compare as equal.
    ASSERT_FALSE(report_before.empty());
    // The names at the top level reveal stray files next to the report, such as a temporary file
    // that a failed run did not remove.
    const auto names_before = cli_test::Names(dir.path());

    cli_test::Command cmd;
    cmd.cwd = dir.path();
    cmd.args = c.args;
    // For the full-disk case this is /dev/full, where writes fail for lack of space. Output sent
    // to a file is not captured, so the check for empty r.out says nothing in that case; the
    // status and message carry it.
    cmd.stdout_path = c.stdout_path;
    Result r = cli_test::Run(cmd);
    EXPECT_EQ(r.status, c.status) << cli_test::Describe(r);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = Lines(r.err);
    // This must be fatal: the lines below index lines[0] and call back() on r.err, which need at
    // least one line to be there.
    ASSERT_EQ(lines.size(), 1u) << r.err;
    // Lines also accepts a last line without a newline, so the newline is checked separately.
    EXPECT_EQ(r.err.back(), '\n');
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(lines[0].rfind("breakout: ", 0), 0u) << lines[0];
    for (const std::string& name : c.names)
      EXPECT_NE(lines[0].find(name), std::string::npos) << lines[0] << " does not name " << name;

    // Comparing inside EXPECT_TRUE keeps the bytes of the state file, and the report's pages
    // below, out of the failure message.
    EXPECT_TRUE(Slurp(dir / "state.bin") == state_before) << "the state file changed";
    EXPECT_TRUE(Snapshot(dir / "report") == report_before) << "the report directory changed";
    EXPECT_EQ(cli_test::Names(dir.path()), names_before) << "files were left behind or removed";
  }
}

// In every case here, lines is the sum of records and skipped.
struct SkipCase {
  const char* name;
  std::string content;
  int lines, records, skipped;
  int first;  // line number of the first skipped line; 0: none
};

// Logs without a record, or with lines that are not records: the run
// succeeds, counts them, names the first, and stays small in memory even
// when a line is ten megabytes long.
TEST_F(CliTest, MalformedAndEmptyLogsSucceedAndCountSkippedLines) {
  const std::string good =
      "10.0.0.1 - - [10/Oct/2025:13:55:36 +0200] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"UA\"\n";
  const std::string huge(10 << 20, 'x');

  const std::vector<SkipCase> cases = {
      {"empty log", "", 0, 0, 0, 0},  // first: its peak memory is the baseline
      {"10 MB line without a newline", huge, 1, 0, 1, 1},
      {"10 MB line between good ones", good + huge + "\n" + good, 3, 2, 1, 2},
      {"empty line, bad month, bad bytes",
       good + "\n" +
           "10.0.0.1 - - [10/Mrz/2025:13:55:36 +0200] \"GET /b HTTP/1.1\" 200 10 \"-\" \"UA\"\n" +
           "10.0.0.1 - - [10/Oct/2025:13:55:36 +0200] \"GET /c HTTP/1.1\" 200 1x \"-\" \"UA\"\n" +
           "10.0.0.1 - - [31/Feb/2025:13:55:36 +0200] \"GET /d HTTP/1.1\" 200 10 \"-\" \"UA\"\n",
       5, 1, 4, 2},
  };
  // Negative until the first case has been measured; the order of the cases therefore matters.
  long baseline_kb = -1;
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(Spit(dir / "in.log", c.content));
    cli_test::Command cmd;
    cmd.cwd = dir.path();
    cmd.args = {"-o", "report", "in.log"};
    // This process holds huge and its copies in cases, and a child started directly would have
    // that memory counted in its own peak.
    cmd.peak_memory = true;
    Result r = cli_test::Run(cmd);
    ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
    std::vector<std::string> want = {"breakout: " + std::to_string(c.lines) + " lines, " +
                                     std::to_string(c.records) + " records, " +
                                     std::to_string(c.skipped) + " skipped"};
    // The line about malformed lines is expected only when something was skipped, so the program
    // writes two lines for the empty log and three for the others.
    if (c.first > 0)
      want.push_back("breakout: skipped " + std::to_string(c.skipped) +
                     " malformed lines (first: in.log:" + std::to_string(c.first) + ")");
    want.push_back("breakout: report written to report/index.html");
    std::vector<std::string> got = Lines(r.err);
    ASSERT_EQ(got.size(), want.size()) << r.err;
    std::string counts;
    EXPECT_TRUE(IsSummary(got[0], &counts)) << got[0];
    // The time differs from run to run, so the first line is compared by its counts alone; the
    // remaining lines must match exactly.
    EXPECT_EQ("breakout: " + counts, want[0]);
    for (size_t i = 1; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]);
    EXPECT_TRUE(cli_test::fs::exists(dir / "report/index.html"));
    // A line is never held whole: reading ten megabytes of one costs less
    // than half of that over reading nothing.
    ASSERT_GT(r.max_rss_kb, 0);
#if defined(__SANITIZE_THREAD__)
    continue;  // the thread checker's shadow memory grows with every byte touched
#endif
    if (baseline_kb < 0) baseline_kb = r.max_rss_kb;
    // 5 * 1024 KiB is half of the ten megabytes in the long line. For the first case the
    // comparison is with itself and passes trivially.
    EXPECT_LT(r.max_rss_kb, baseline_kb + 5 * 1024) << "peak memory in KiB";
    // A fixed ceiling of 64 MiB as well, since a baseline that grew would let the relative limit
    // grow with it.
    EXPECT_LT(r.max_rss_kb, 64 * 1024) << "peak memory in KiB";
  }
}

// CRLF line ends read as the same records as LF ones.
TEST_F(CliTest, CrlfLogReadsLikeLfLog) {
  std::string crlf;
  // Lines strips the '\n', so each line gets exactly one "\r\n" back, the malformed one included.
  for (const std::string& line : Lines(SmallLog())) crlf += line + "\r\n";
  ASSERT_TRUE(Spit(dir_ / "crlf.log", crlf));
  for (const char* plugin : {"PathBreakout", "DetailedBreakout"}) {
    SCOPED_TRACE(plugin);
    Result lf = Run({"--print", plugin, "access.log"});
    Result cr = Run({"--print", plugin, "crlf.log"});
    ASSERT_EQ(lf.status, 0) << cli_test::Describe(lf);
    ASSERT_EQ(cr.status, 0) << cli_test::Describe(cr);
    EXPECT_EQ(SummaryCounts(lf.err), "8 lines, 7 records, 1 skipped");
    EXPECT_EQ(SummaryCounts(cr.err), SummaryCounts(lf.err));
    EXPECT_EQ(cr.out, lf.out);
    // Equal output alone would not show a carriage return that got into both, so its absence is
    // checked too.
    EXPECT_EQ(cr.out.find('\r'), std::string::npos);
  }
}

TEST_F(CliTest, ListPluginsInRegistrationOrder) {
  Result r = Run({"--list-plugins"});
  EXPECT_EQ(r.status, 0) << cli_test::Describe(r);
  EXPECT_EQ(r.out, "PathBreakout 100 0\nDetailedBreakout 101 0\n");
  EXPECT_EQ(r.err, "");
}

// --print writes the fragment that the report page holds, and no report
// directory; standard input reads as the file does.
TEST_F(CliTest, PrintWritesTheFragmentOnly) {
  for (const char* plugin : {"PathBreakout", "DetailedBreakout"}) {
    SCOPED_TRACE(plugin);
    // A fresh directory for each plug-in, because the report written at the end of one round would
    // upset the check of names in the next.
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(Spit(dir / "access.log", SmallLog()));
    Result printed = Breakout(dir.path(), {"--print", plugin, "access.log"});
    ASSERT_EQ(printed.status, 0) << cli_test::Describe(printed);
    EXPECT_FALSE(printed.out.empty());
    EXPECT_EQ(printed.out.find("<html"), std::string::npos);
    // This has to precede the report run below, which creates the report directory.
    EXPECT_EQ(cli_test::Names(dir.path()), std::vector<std::string>{"access.log"});

    cli_test::Command from_stdin;
    from_stdin.cwd = dir.path();
    from_stdin.args = {"--print", plugin, "-"};
    from_stdin.has_input = true;
    from_stdin.input = SmallLog();
    Result piped = cli_test::Run(from_stdin);
    ASSERT_EQ(piped.status, 0) << cli_test::Describe(piped);
    EXPECT_EQ(piped.out, printed.out);

    Result report = Breakout(dir.path(), {"-o", "report", "access.log"});
    ASSERT_EQ(report.status, 0) << cli_test::Describe(report);
    // This report is a single page, so the fragment can be looked for in it as one piece; the
    // other is put together from its day pages below.
    if (std::string(plugin) == "PathBreakout") {
      const std::string page = Slurp(dir / (std::string("report/") + plugin + ".html"));
      EXPECT_NE(page.find(printed.out), std::string::npos) << "the page does not hold the fragment";
      continue;
    }
    // The visitors' tables, split over the days of the log, one trail page
    // each here: together they are the fragment, but for the images, which
    // the days' pages find one directory up.
    std::string tables;
    for (const char* day : {"2025-10-10", "2025-10-11"}) {
      const std::string page =
          Slurp(dir / (std::string("report/DetailedBreakout.days/") + day + "-t1.html"));
      // From the first "<table" to the last closing mark, so a day with several visitors yields
      // all its tables. The 13 is the length of "</table>\n<p>\n", 8 + 1 + 3 + 1, which belongs to
      // the fragment.
      const size_t from = page.find("<table");
      const size_t to = page.rfind("</table>\n<p>\n");
      ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << day;
      tables += page.substr(from, to + 13 - from);
    }
    // Each match starts at the quote, so erasing three characters after it turns "'../images/"
    // into "'images/". The search resumes at the same position, where the pattern no longer
    // matches, and so moves on.
    for (size_t at = 0; (at = tables.find("'../images/", at)) != std::string::npos;)
      tables.erase(at + 1, 3);
    EXPECT_EQ(tables, printed.out);
  }
  Result r = Run({"--print", "PathBreakout", "access.log"});
  EXPECT_NE(r.out.find("<table"), std::string::npos);
  // No line of the log requests /docs itself, only paths below it such as /docs/guide/, so this
  // checks that a directory gets a link of its own.
  EXPECT_NE(r.out.find("<a href='/docs'>docs</a>"), std::string::npos) << r.out;
}

// The summary line, ending with where the report is, and -q without it.
TEST_F(CliTest, SummaryLine) {
  Result r = Run({"-o", "report", "access.log"});
  ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  std::string counts;
  EXPECT_TRUE(IsSummary(lines[0], &counts)) << lines[0];
  EXPECT_EQ(counts, "8 lines, 7 records, 1 skipped");
  EXPECT_EQ(lines[1], "breakout: skipped 1 malformed lines (first: access.log:4)");
  EXPECT_EQ(lines[2], "breakout: report written to report/index.html");
  // Neither out nor out/r exists yet, so the run has to create both, and the slashes at the end
  // must not show up in the path it reports.
  Result slash = Run({"-o", "out/r//", "access.log"});
  EXPECT_EQ(Lines(slash.err).back(), "breakout: report written to out/r/index.html");
  EXPECT_TRUE(cli_test::fs::exists(dir_ / "out/r/index.html"));

  Result quiet = Run({"-q", "-o", "report", "access.log"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

// --progress rewrites one line in place and clears it for the summary;
// without a terminal, or with --no-progress, there is no progress line.
TEST_F(CliTest, ProgressLineIsRewrittenInPlace) {
  // Standard error is a pipe here, not a terminal, so the option is what turns the progress line
  // on.
  Result r = Run({"--progress", "-o", "report", "access.log"});
  ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
  // The last carriage return divides the output: before it are the successive states of the
  // progress line, after it the summary.
  const size_t last = r.err.rfind('\r');
  ASSERT_NE(last, std::string::npos) << r.err;
  const std::string progress = r.err.substr(0, last);
  EXPECT_EQ(progress.find('\n'), std::string::npos) << "progress takes more than one line";
  EXPECT_NE(progress.find("lines/s"), std::string::npos) << progress;
  EXPECT_NE(progress.find('%'), std::string::npos) << progress;
  EXPECT_NE(progress.find("left"), std::string::npos) << progress;
  std::string rest = r.err.substr(last + 1);
  // "\033[K" is the terminal sequence that erases to the end of the line. It is removed if
  // present, so that the summary's prefix can be checked at the very start of the rest.
  if (rest.compare(0, 3, "\033[K") == 0) rest.erase(0, 3);
  EXPECT_EQ(SummaryCounts(rest), "8 lines, 7 records, 1 skipped") << rest;
  EXPECT_EQ(rest.rfind("breakout: ", 0), 0u) << rest;

  // The second list is empty: with standard error going to a pipe, the progress line must stay
  // away even when no option says so.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--no-progress"}, std::vector<std::string>{}}) {
    args.insert(args.end(), {"-o", "report", "access.log"});
    Result quiet = Run(args);
    EXPECT_EQ(quiet.err.find('\r'), std::string::npos) << quiet.err;
  }
}

}  // namespace
