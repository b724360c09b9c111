// The numbers the reports show, as a user running the command meets them:
// byte counts past 2^31 and 2^32, saved states of earlier builds and of
// large counts, absolute https:// targets and kept query strings, and a NUL
// byte in a log line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/cli_test_util.h"

namespace {

using cli_test::Result;
using cli_test::Slurp;
using cli_test::Spit;
using cli_test::TempDir;

// One combined-format line for `target` with `bytes` (the field's text).
std::string Line(const std::string& target, const std::string& bytes,
                 const std::string& host = "10.0.0.1", const std::string& referrer = "-") {
  return host + " - - [10/Oct/2025:13:55:36 +0200] \"GET " + target + " HTTP/1.1\" 200 " + bytes +
         " \"" + referrer + "\" \"Mozilla/5.0\"\n";
}

// The share, hits and bytes cells of the path page's row for `path`, as
// "share hits bytes"; empty when the page has no such row.
std::string PathRow(const std::string& page, const std::string& path) {
  size_t at = page.find("<a href='" + path + "'>");
  if (at == std::string::npos) return "";
  std::string cells;
  for (int i = 0; i < 3; ++i) {
    const std::string open = "<TD align=right>";
    at = page.find(open, at);
    if (at == std::string::npos) return "";
    at += open.size();
    const size_t end = page.find("</td>", at);
    cells += (i ? " " : "") + page.substr(at, end - at);
  }
  return cells;
}

// The sum of decimal byte fields, worked out apart from the program.
std::string DecimalSum(const std::vector<std::string>& fields) {
  unsigned __int128 sum = 0;
  for (const std::string& f : fields) {
    unsigned __int128 v = 0;
    for (char c : f) v = v * 10 + static_cast<unsigned>(c - '0');
    sum += v;
  }
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(sum % 10)));
    sum /= 10;
  } while (sum != 0);
  return out;
}

class CountsCliTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  Result Run(const std::vector<std::string>& args) { return cli_test::Breakout(dir_.path(), args); }
  // The path page of `log`, every path shown.
  std::string PathPage(const std::string& log, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--print", "PathBreakout", "--set", "CutoffValue=0"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(log);
    Result r = Run(args);
    EXPECT_EQ(r.status, 0) << cli_test::Describe(r);
    return r.out;
  }

  TempDir dir_;
};

// A path whose bytes pass 2^31 and 2^32 shows their sum, and so does the
// directory above it; the share and hits are as for any path.
TEST_F(CountsCliTest, BytesPast32BitsShowTheirSum) {
  struct Case {
    const char* what;
    std::vector<std::string> bytes;  // one line each, for /big/file.iso
  } cases[] = {
      {"to 2^31", {"2147483647", "1"}},
      {"past 2^32", {"4294967295", "4294967295", "2"}},
      {"one line past 2^32", {"17548180182"}},
      {"many lines", std::vector<std::string>(40, "3000000000")},
      {"past 2^53", {"9007199254740993", "9007199254740993"}},
  };
  for (const Case& c : cases) {
    std::string log;
    for (const std::string& b : c.bytes) log += Line("/big/file.iso", b);
    log += Line("/small", "100");
    ASSERT_TRUE(Spit(dir_ / "access.log", log));
    const std::string sum = DecimalSum(c.bytes), hits = std::to_string(c.bytes.size());
    const std::string page = PathPage("access.log");
    EXPECT_EQ(PathRow(page, "/big/file.iso"), PathRow(page, "/big")) << c.what;
    const std::string row = PathRow(page, "/big");
    EXPECT_EQ(row.substr(row.find(' ') + 1), hits + " " + sum) << c.what;
    EXPECT_EQ(PathRow(page, "/small").substr(PathRow(page, "/small").find(' ') + 1), "1 100")
        << c.what;
    EXPECT_EQ(page.find("2147483647<"), std::string::npos) << c.what;

    // The written report shows the same.
    Result r = Run({"-o", "report", "--set", "CutoffValue=0", "access.log"});
    ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
    EXPECT_EQ(PathRow(Slurp(dir_ / "report/PathBreakout.html"), "/big"), row) << c.what;
  }
}

// A state file written by the build before 64-bit counts (three lines of
// the log below, PathBreakout alone): version 100 throughout.
const char kEarlierState[] =
    "8942524b53540d0a01000000360100000000000003000000000000000300000000000000000000000000000038f4e8"
    "68"
    "0000000078000000d2f4e868000000007800000001000000e2000000000000000c00000050617468427265616b6f75"
    "74"
    "0c00000050617468427265616b6f757464000000960000000000000000040000006400000001040000000300000001"
    "04"
    "000000a30f000001040000000100000001040000000000000001040000000000000001040000000300000003010000"
    "00"
    "2f010400000001000000010400000009030000030c0000002f646f63732f612e68746d6c0104000000010000000104"
    "00"
    "00001609000003050000002f646f637301040000000200000001040000009a0c0000010000000d010000b2d30e259d"
    "4c"
    "756d0d010000000000000300000000000000870590dd";

std::string FromHex(const char* hex) {
  std::string out;
  for (const char* p = hex; p[0] && p[1]; p += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  return out;
}

std::string EarlierLog() {
  return "10.0.0.1 - - [10/Oct/2025:13:55:36 +0200] \"GET /docs/a.html HTTP/1.1\" 200 2326 \"-\" "
         "\"Mozilla/5.0\"\n"
         "10.0.0.2 - - [10/Oct/2025:13:56:01 +0200] \"GET /docs/ HTTP/1.1\" 200 900 \"-\" "
         "\"curl/8.0\"\n"
         "10.0.0.1 - - [10/Oct/2025:13:58:10 +0200] \"GET / HTTP/1.1\" 200 777 \"-\" "
         "\"Mozilla/5.0\"\n";
}

// The version item a PathBreakout section starts with: tag 0, length 4.
std::string VersionItem(int version) {
  return std::string("\x00\x04\x00\x00\x00", 5) + static_cast<char>(version & 0xff) +
         static_cast<char>(version >> 8) + std::string(2, '\0');
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An earlier build's state loads: its counts are on the page, a run that
// reads nothing new writes it back byte for byte, and one that adds small
// counts keeps it version 100.
TEST_F(CountsCliTest, EarlierVersion100StateLoadsAndSavesBackByteForByte) {
  const std::string earlier = FromHex(kEarlierState);
  ASSERT_TRUE(Spit(dir_ / "access.log", EarlierLog()));
  ASSERT_TRUE(Spit(dir_ / "state.bin", earlier));
  const std::vector<std::string> run = {"-s",        "state.bin", "--plugins", "PathBreakout",
                                        "-o",        "report",    "--set",     "CutoffValue=0",
                                        "access.log"};
  const ino_t before = Inode(dir_ / "state.bin");
  Result r = Run(run);
  ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
  EXPECT_NE(r.err.find("3 lines already read"), std::string::npos) << r.err;
  EXPECT_NE(Inode(dir_ / "state.bin"), before) << "the state was not saved again";
  EXPECT_TRUE(Slurp(dir_ / "state.bin") == earlier)
      << cli_test::FirstDifference(Slurp(dir_ / "state.bin"), earlier);
  const std::string page = Slurp(dir_ / "report/PathBreakout.html");
  EXPECT_EQ(PathRow(page, "/docs"), "66.6% 2 3226");
  EXPECT_EQ(PathRow(page, "/"), "33.3% 1 777");

  ASSERT_TRUE(cli_test::Append(dir_ / "access.log", Line("/docs/b.html", "1000")));
  r = Run(run);
  ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
  EXPECT_EQ(PathRow(Slurp(dir_ / "report/PathBreakout.html"), "/docs"), "75.0% 3 4226");
  const std::string saved = Slurp(dir_ / "state.bin");
  EXPECT_NE(saved.find(VersionItem(100)), std::string::npos);
  EXPECT_EQ(saved.find(VersionItem(200)), std::string::npos);
}

// Counts past 32 bits are saved in version 200 and read back by the next
// run, which adds to them; a state crosses into it when its counts do.
TEST_F(CountsCliTest, LargeCountsRoundTripThroughTheState) {
  struct Step {
    std::string log;  // a new log for this run
    int version;      // PathBreakout's saved version after it
    const char* big;  // then the row of /big: share, hits, bytes
  } steps[] = {
      {Line("/big/a.iso", "2000000000") + Line("/x", "5"), 100, "50.0% 1 2000000000"},
      {Line("/big/b.iso", "2000000000", "10.0.0.2"), 200, "66.6% 2 4000000000"},
      {Line("/big/a.iso", "5000000000", "10.0.0.3") + Line("/x", "5", "10.0.0.3"), 200,
       "60.0% 3 9000000000"},
  };
  const std::string args[] = {"-s", "state.bin", "-o", "report", "--set", "CutoffValue=0"};
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const std::string log = "run" + std::to_string(i) + ".log";
    ASSERT_TRUE(Spit(dir_ / log, steps[i].log));
    std::vector<std::string> a(std::begin(args), std::end(args));
    a.push_back(log);
    Result r = Run(a);
    ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
    const std::string saved = Slurp(dir_ / "state.bin");
    EXPECT_NE(saved.find(VersionItem(steps[i].version)), std::string::npos) << i;
    EXPECT_EQ(PathRow(Slurp(dir_ / "report/PathBreakout.html"), "/big"), steps[i].big) << i;

    // The same logs again add nothing, and the state stays byte for byte.
    a.pop_back();
    for (size_t j = 0; j <= i; ++j) a.push_back("run" + std::to_string(j) + ".log");
    r = Run(a);
    ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
    EXPECT_TRUE(Slurp(dir_ / "state.bin") == saved) << i;
    EXPECT_EQ(PathRow(Slurp(dir_ / "report/PathBreakout.html"), "/big"), steps[i].big) << i;
  }
}

// Absolute https:// targets are walked as http:// ones, and with
// --keep-query the '/' of a query separate no directories, in both reports.
TEST_F(CountsCliTest, HttpsTargetsAndKeptQueriesMakeNoStrayRows) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> rows;    // must be on the page
    std::vector<std::string> strays;  // must not
  } cases[] = {
      {"paths, https",
       {"--print", "PathBreakout", "--set", "CutoffValue=0"},
       {"<a href='https://h.example'>h.example</a>", "<a href='https://h.example/a'>a</a>",
        "<a href='https://h.example/a/b.html'>b.html</a>",
        "<a href='http://h.example'>h.example</a>"},
       {">https:</a>", "href='https:/'", "href=''", "<a href='#'>"}},
      {"outline, https",
       {"--print", "DetailedBreakout"},
       {"<a href='https://h.example/'>h.example</a>", "<a href='https://h.example/a/'>a</a>"},
       {">https:</a>", "href='https://'", "<a href='#'>"}},
      {"paths, kept query",
       {"--print", "PathBreakout", "--set", "CutoffValue=0", "--keep-query"},
       {"<a href='/s/p?u=/x/y'>p?u=/x/y</a>", "<a href='/s'>s</a>", "<a href='/s/q?r=/'>q?r=/</a>"},
       {"href='/s/p?u='", "href='/s/p?u=/x'", "href='/s/q?r='>"}},
      {"outline, kept query",
       {"--print", "DetailedBreakout", "--keep-query"},
       {"<a href='/s/'>s</a>", "<a href='/s/p?u=/x/y'>p?u=/x/y</a>",
        "<a href='/s/q?r=/'>q?r=/</a>"},
       {"href='/s/p?u=/'", "href='/s/p?u=/x/'"}},
      {"paths, query dropped",
       {"--print", "PathBreakout", "--set", "CutoffValue=0"},
       {"<a href='/s/p'>p</a>", "<a href='/s/q'>q</a>"},
       {"?"}},
  };
  ASSERT_TRUE(Spit(dir_ / "access.log", Line("https://h.example/a/b.html", "10") +
                                            Line("http://h.example/c.html", "10") +
                                            Line("/s/p?u=/x/y", "10", "10.0.0.2") +
                                            Line("/s/q?r=/", "10", "10.0.0.2")));
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("access.log");
    Result r = Run(args);
    ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
    for (const std::string& row : c.rows)
      EXPECT_NE(r.out.find(row), std::string::npos) << c.what << ": " << row;
    for (const std::string& stray : c.strays) {
      EXPECT_EQ(r.out.find(stray), std::string::npos) << c.what << ": " << stray << "\n" << r.out;
    }
  }
}

// A NUL byte from the log, raw or as the \x00 escape, wherever it stands,
// reaches no page raw: it is written as U+FFFD.
TEST_F(CountsCliTest, NulFromTheLogIsWrittenAsTheReplacementCharacter) {
  const std::string nul(1, '\0'), fffd = "\xEF\xBF\xBD";
  const char* const kTrails =
      "DetailedBreakout.days/2025-10-10-t1.html";  // the trails of the line's day
  struct Case {
    const char* what;
    std::string line;
    std::vector<const char*> pages;  // where the text is shown
  } cases[] = {
      {"in the URL", Line("/a" + nul + "b/c", "5"), {"PathBreakout.html", kTrails}},
      {"escaped in the request", Line("/e\\x00s", "5"), {"PathBreakout.html", kTrails}},
      {"in the referrer", Line("/p", "5", "10.0.0.1", "/r" + nul + "f"), {kTrails}},
      {"in the visitor", Line("/p", "5", "10.0." + nul + ".1"), {kTrails}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Spit(dir_ / "access.log", c.line));
    for (const char* mode : {"Mode=list", "Mode=outline"}) {
      Result r = Run({"-o", "report", "--set", "CutoffValue=0", "--set", "ShowReferrer=1", "--set",
                      mode, "access.log"});
      ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
      EXPECT_NE(r.err.find("1 records"), std::string::npos) << c.what << ": " << r.err;
      for (const auto& file : cli_test::Snapshot(dir_ / "report")) {
        if (file.first.size() < 5 || file.first.compare(file.first.size() - 5, 5, ".html") != 0)
          continue;
        EXPECT_EQ(file.second.find(nul), std::string::npos)
            << c.what << ", " << mode << ": " << file.first;
      }
      for (const char* page : c.pages) {
        EXPECT_NE(Slurp(dir_ / (std::string("report/") + page)).find(fffd), std::string::npos)
            << c.what << ", " << mode << ": " << page;
      }
    }
  }
}

}  // namespace
